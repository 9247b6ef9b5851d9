// The component tree of a form: panels, pictures and labels, each positioned
// relative to its parent's client area. Stored values are at 96 DPI; LayOutAt
// derives every scaled rectangle and font height from them. Creation order is
// stacking order: a later sibling lies over an earlier one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/core/geometry.h"
#include "forms/core/graphics.h"
#include "forms/core/ustring.h"

namespace forms {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

struct TextExtent {
  int width = 0;
  int height = 0;
};

// Measures one line of text in a font at a pixel height (already scaled).
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual TextExtent Measure(const TFont& font, int pixelHeight, std::u16string_view text) = 0;
};

enum class TAlignment { LeftJustify, RightJustify, Center };
enum class TBorderStyle { None, Single };
enum class TBevelCut { None, Lowered, Raised };

class TForm;

class TControl : public TObject {
 public:
  explicit TControl(const char* className) : className_(className) {}

  const char* ClassName() const { return className_; }
  virtual bool AcceptsChildren() const { return false; }

  UString Name;
  TControl* Parent = nullptr;
  std::vector<TControl*> Controls;  // children in creation order
  // Stored bounds, 96 DPI, relative to the parent's client area.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TNotifyEvent OnClick;

  // Bounds in the form's client coordinates.
  Rect FormRect() const;
  // The part of FormRect not cut off by any ancestor's client area.
  Rect VisibleRect() const;
  // Where the children's coordinates start, and the area they are cut to, in the
  // form's client coordinates.
  Rect ClientRectInForm() const;
  Rect VisibleClientRect() const;

  // The form at the root of this control's tree; null while it has none.
  const TForm* RootForm() const;

  void Click() {
    if (OnClick) OnClick(this);
  }

 protected:
  friend class TForm;
  virtual void LayOutAt(int dpi, TextMeasurer& measurer);
  // Width of the non-client edge, at the current DPI.
  virtual int EdgeWidth() const { return 0; }
  int Dpi() const { return dpi_; }

  Rect bounds_;
  int dpi_ = kDesignDpi;

 private:
  const char* className_;
};

class TPanel : public TControl {
 public:
  TPanel() : TControl("TPanel") {}
  bool AcceptsChildren() const override { return true; }

  UString Caption;
  // The margin kept inside the bevel: the caption is centred within it and cut
  // at it. Children are placed by their stored positions in the client area.
  int BorderWidth = 0;
  TBorderStyle BorderStyle = TBorderStyle::None;
  TBevelCut BevelOuter = TBevelCut::Raised;
  int BevelWidth = 1;
  TColor Color = clBtnFace;
  // With visual styles a panel that takes its background from its parent paints
  // no fill, so what lies behind it shows through.
  bool ParentBackground = true;

  int ScaledBevelWidth() const { return ScaleForDpi(BevelWidth, Dpi()); }
  int ScaledBorderWidth() const { return ScaleForDpi(BorderWidth, Dpi()); }

 protected:
  int EdgeWidth() const override;
};

class TImage : public TControl {
 public:
  TImage() : TControl("TImage") {}

  std::shared_ptr<const Bitmap> Picture;
  UString PictureName;
  bool Stretch = false;
};

class TLabel : public TControl {
 public:
  TLabel() : TControl("TLabel") {}

  UString Caption;
  TFont Font;
  bool ParentFont = true;
  TAlignment Alignment = TAlignment::LeftJustify;
  bool AutoSize = true;
  // Labels never fill their background: with visual styles every label is drawn
  // transparent, so what lies behind shows through.

  const TFont& EffectiveFont() const;

 protected:
  void LayOutAt(int dpi, TextMeasurer& measurer) override;
};

}  // namespace forms
