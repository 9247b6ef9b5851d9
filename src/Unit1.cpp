#include "Unit1.h"

#include <cstdint>

TForm1* Form1 = nullptr;

const forms::UString LFilePath1 = u"c:\\もくもくナイト\\もくもくナイト（ゲーム）.files";

namespace {

// Hands a stage's movie to the shell, which opens it maximised in whatever
// program is registered for it. The path is used as it stands: the shell
// reports a missing file or folder like any other failure.
void OpenStage(TForm1& form, const char16_t* relativePath) {
  const forms::UString LFilePath = LFilePath1 + relativePath;
  const uintptr_t LhInstance = form.Desktop().OpenWithShell(form.Handle, u"open", LFilePath.c_str(), nullptr,
                                                            nullptr, forms::kShowMaximized);
  if (LhInstance <= forms::kShellSuccessAbove)
    form.Desktop().ShowMessageBox(form.Handle, u"起動に失敗しました", u"エラー", forms::kIconError);
}

struct NamedHandler {
  const char* name;
  void (TForm1::*method)(TObject*);
};

constexpr NamedHandler kHandlers[] = {
#define HANDLER_ENTRY(name) {#name, &TForm1::name},
    TFORM1_CLICK_HANDLERS(HANDLER_ENTRY)
#undef HANDLER_ENTRY
};

}  // namespace

void TForm1::BindFields(forms::FieldBinder& binder) {
#define BIND(field) binder.Bind(#field, field)
  BIND(Label1); BIND(Label5); BIND(Panel1); BIND(Panel2); BIND(Image7); BIND(Label2); BIND(Label3);
  BIND(Label4); BIND(Label51); BIND(Label52); BIND(Label53); BIND(Label54);
  BIND(Panel3); BIND(Panel4); BIND(Panel5); BIND(Panel6); BIND(Panel7); BIND(Panel8); BIND(Panel9);
  BIND(Panel10); BIND(Panel11); BIND(Panel12); BIND(Panel13); BIND(Panel14); BIND(Panel15);
  BIND(Image1); BIND(Image2); BIND(Image3); BIND(Image4); BIND(Image5); BIND(Image6); BIND(Image8);
  BIND(Image9); BIND(Image10); BIND(Image11); BIND(Image12); BIND(Image13); BIND(Image14);
  BIND(Label6); BIND(Label7); BIND(Label8); BIND(Label9); BIND(Label10); BIND(Label11); BIND(Label12);
  BIND(Label13); BIND(Label14); BIND(Label15); BIND(Label16); BIND(Label17); BIND(Label18); BIND(Label19);
  BIND(Label20); BIND(Label21); BIND(Label22); BIND(Label23); BIND(Label24); BIND(Label25); BIND(Label26);
  BIND(Label27); BIND(Label28); BIND(Label29); BIND(Label30); BIND(Label31); BIND(Label32); BIND(Label33);
  BIND(Label34); BIND(Label35); BIND(Label36); BIND(Label37); BIND(Label38); BIND(Label39); BIND(Label40);
  BIND(Label41); BIND(Label42); BIND(Label43); BIND(Label44); BIND(Label45); BIND(Label46); BIND(Label47);
  BIND(Label48); BIND(Label49); BIND(Label50);
#undef BIND
}

// The layout names handlers as written in it ("Image2Click" for Image2click):
// names match ignoring case.
forms::TNotifyEvent TForm1::FindEventHandler(std::string_view name) {
  for (const NamedHandler& h : kHandlers)
    if (forms::SameName(name, h.name)) return [this, method = h.method](TObject* sender) { (this->*method)(sender); };
  return {};
}

// times table 1 (practice)
void TForm1::Image1Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【１のだん】_files\\tobi1.swf");
}

// times table 2
void TForm1::Image2click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【２のだん】_files\\tobi2.swf");
}

// times table 3
void TForm1::Image3Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【３のだん】_files\\tobi3.swf");
}

// times table 4
void TForm1::Image4Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【４のだん】_files\\tobi4.swf");
}

// times table 5
void TForm1::Image5Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【５のだん】_files\\tobi5.swf");
}

// review of tables 2 to 5
void TForm1::Image6Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【２～５の段まとめ】_files\\tobi-a2-5.swf");
}

// times table 6
void TForm1::Image8Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【６のだん】_files\\tobi6.swf");
}

// times table 7
void TForm1::Image9Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【７のだん】_files\\tobi7.swf");
}

// times table 8
void TForm1::Image10Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【８のだん】_files\\tobi8.swf");
}

// times table 9
void TForm1::Image11Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【９のだん】_files\\tobi9.swf");
}

// review of tables 6 to 9
void TForm1::Image12Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【６～９の段まとめ】_files\\tobi-b6-9.swf");
}

// the master's dojo (all tables)
void TForm1::Image13Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【ぽん川道場】_files\\tobi-c-ALL.swf");
}

// final stage
void TForm1::Image14Click(TObject* /*Sender*/) {
  OpenStage(*this, u"\\もくもくナイトるぴ【雷丸＜最終ステージ＞】_files\\tobi-d-Last.swf");
}
