// The stage-select window. Its components and their look are stored data (the
// layout resource TFORM1); this class names them as fields and holds the click
// handlers that open each stage's movie.
#pragma once

#include <string_view>

#include "forms/core/form.h"

using forms::TForm;
using forms::TImage;
using forms::TLabel;
using forms::TObject;
using forms::TPanel;

// The handlers the layout's OnClick events name, listed once: each is a method
// of TForm1, and the list is also the table the layout's names are looked up in.
#define TFORM1_CLICK_HANDLERS(HANDLER) \
  HANDLER(Image1Click)                 \
  HANDLER(Image2click)                 \
  HANDLER(Image3Click)                 \
  HANDLER(Image4Click)                 \
  HANDLER(Image5Click)                 \
  HANDLER(Image6Click)                 \
  HANDLER(Image8Click)                 \
  HANDLER(Image9Click)                 \
  HANDLER(Image10Click)                \
  HANDLER(Image11Click)                \
  HANDLER(Image12Click)                \
  HANDLER(Image13Click)                \
  HANDLER(Image14Click)

class TForm1 : public TForm {
 public:
  TForm1() : TForm("TForm1") {}

  // Header: the title, the instruction line and the hero's portrait and profile.
  TLabel *Label1 = nullptr, *Label5 = nullptr;
  TPanel *Panel1 = nullptr, *Panel2 = nullptr;
  TImage* Image7 = nullptr;
  TLabel *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
  // Footer: the rights notices.
  TLabel *Label51 = nullptr, *Label52 = nullptr, *Label53 = nullptr, *Label54 = nullptr;

  // Stage cards: a panel, its monster picture and its lines of text.
  TPanel *Panel3 = nullptr, *Panel4 = nullptr, *Panel5 = nullptr, *Panel6 = nullptr, *Panel7 = nullptr,
         *Panel8 = nullptr, *Panel9 = nullptr, *Panel10 = nullptr, *Panel11 = nullptr, *Panel12 = nullptr,
         *Panel13 = nullptr, *Panel14 = nullptr, *Panel15 = nullptr;
  TImage *Image1 = nullptr, *Image2 = nullptr, *Image3 = nullptr, *Image4 = nullptr, *Image5 = nullptr,
         *Image6 = nullptr, *Image8 = nullptr, *Image9 = nullptr, *Image10 = nullptr, *Image11 = nullptr,
         *Image12 = nullptr, *Image13 = nullptr, *Image14 = nullptr;
  TLabel *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr,
         *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr,
         *Label16 = nullptr, *Label17 = nullptr, *Label18 = nullptr, *Label19 = nullptr, *Label20 = nullptr,
         *Label21 = nullptr, *Label22 = nullptr, *Label23 = nullptr, *Label24 = nullptr, *Label25 = nullptr,
         *Label26 = nullptr, *Label27 = nullptr, *Label28 = nullptr, *Label29 = nullptr, *Label30 = nullptr,
         *Label31 = nullptr, *Label32 = nullptr, *Label33 = nullptr, *Label34 = nullptr, *Label35 = nullptr,
         *Label36 = nullptr, *Label37 = nullptr, *Label38 = nullptr, *Label39 = nullptr, *Label40 = nullptr,
         *Label41 = nullptr, *Label42 = nullptr, *Label43 = nullptr, *Label44 = nullptr, *Label45 = nullptr,
         *Label46 = nullptr, *Label47 = nullptr, *Label48 = nullptr, *Label49 = nullptr, *Label50 = nullptr;

  // The click handlers, each defined in Unit1.cpp with the stage it opens.
#define DECLARE_HANDLER(name) void name(TObject* Sender);
  TFORM1_CLICK_HANDLERS(DECLARE_HANDLER)
#undef DECLARE_HANDLER

  std::u16string_view LayoutResourceName() const override { return u"TFORM1"; }
  void BindFields(forms::FieldBinder& binder) override;
  forms::TNotifyEvent FindEventHandler(std::string_view name) override;
};

extern TForm1* Form1;

// The folder the stage movies are installed in.
extern const forms::UString LFilePath1;
