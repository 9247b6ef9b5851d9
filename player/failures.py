"""What a stage window says when a stage cannot play: Japanese first, English below, and
the reason as it was found."""

MISSING = {"title": "ステージが見つかりません",
           "ja": "ステージのファイルが見つかりません。",
           "en": "The stage's file was not found."}
FOLDER = {"title": "ステージが見つかりません",
          "ja": "ステージのファイルの場所にあるのはフォルダーです。",
          "en": "The stage's path names a folder, not a file."}
LOOP = {"title": "ステージが見つかりません",
        "ja": "ステージのファイルへのリンクが、ぐるぐる回っていて先がありません。",
        "en": "The stage's file is a link that leads round in a loop."}
DAMAGED = {"title": "ステージを開けません",
           "ja": "ステージのファイルが壊れているため、遊べません。",
           "en": "The stage's file is damaged and cannot be played."}
UNREADABLE = {"title": "ステージを開けません",
              "ja": "ステージのファイルを読み込めません。",
              "en": "The stage's file cannot be read."}
REJECTED = {"title": "ステージを開けません",
            "ja": "このステージは再生できない形式です。",
            "en": "The player cannot play this stage's file."}
NOT_SAVED = {"title": "記録できません",
             "ja": "ステージの進み具合を記録できませんでした。遊び続けることはできます。",
             "en": "The stage's progress could not be saved. It plays on."}
STOPPED = {"title": "ステージが止まりました",
           "ja": "ステージの再生中にプレーヤーが止まりました。",
           "en": "The player stopped while playing the stage."}
RUFFLE_DAMAGED = {"title": "プレーヤーが壊れています",
                  "ja": "Flash を再生する部品（Ruffle）が壊れています。",
                  "en": "Ruffle, the Flash player, is damaged: run scripts/setup.sh again."}
RUFFLE_MISSING = {"title": "プレーヤーがありません",
                  "ja": "Flash を再生する部品（Ruffle）が見つかりません。",
                  "en": "Ruffle, the Flash player, is missing: run scripts/setup.sh."}
BROWSER_MISSING = {"title": "プレーヤーがありません",
                   "ja": "ステージを再生するブラウザー（Chromium）が見つかりません。",
                   "en": "Chromium, the browser the stages play in, is missing: run scripts/setup.sh."}
NO_FOLDER = {"title": "プレーヤーが動きません",
             "ja": "プレーヤーが使うフォルダーを用意できませんでした。",
             "en": "The player found no folder of its own to work in."}
PLAYER_FAILED = {"title": "プレーヤーが動きません",
                 "ja": "ステージを再生するブラウザー（Chromium）が起動しませんでした。",
                 "en": "Chromium, the browser the stages play in, did not start."}

PLAYER_ENDED = {"title": "プレーヤーが止まりました",
                "ja": "ステージを再生するブラウザー（Chromium）が終了しました。",
                "en": "Chromium, the browser the stages play in, ended."}

# What a page finds out for itself (page.js): it carries these, keyed by what it found.
IN_PAGE = {"ruffleMissing": RUFFLE_MISSING, "ruffleDamaged": RUFFLE_DAMAGED, "rejected": REJECTED,
           "unreadable": UNREADABLE, "stopped": STOPPED}


def with_reason(failure: dict, why: str) -> dict:
    return {**failure, "why": why}
