"""What a stage window says when a stage cannot play: Japanese first, English below, and
the reason as it was found."""

MISSING = {"title": "ステージが見つかりません",
           "ja": "ステージのファイルが見つかりません。",
           "en": "The stage's file was not found."}
DAMAGED = {"title": "ステージを開けません",
           "ja": "ステージのファイルが壊れているため、遊べません。",
           "en": "The stage's file is damaged and cannot be played."}
UNPLAYABLE = {"title": "ステージを開けません",
              "ja": "ステージを再生できませんでした。",
              "en": "The stage could not be played."}
RUFFLE_MISSING = {"title": "プレーヤーがありません",
                  "ja": "Flash を再生する部品（Ruffle）が見つかりません。",
                  "en": "Ruffle, the Flash player, is missing: run scripts/setup.sh."}
BROWSER_MISSING = {"title": "プレーヤーがありません",
                   "ja": "ステージを再生するブラウザー（Chromium）が見つかりません。",
                   "en": "Chromium, the browser the stages play in, is missing: run scripts/setup.sh."}
PLAYER_FAILED = {"title": "プレーヤーが動きません",
                 "ja": "ステージを再生するブラウザー（Chromium）が起動しませんでした。",
                 "en": "Chromium, the browser the stages play in, did not start."}


def with_reason(failure: dict, why: str) -> dict:
    return {**failure, "why": why}
