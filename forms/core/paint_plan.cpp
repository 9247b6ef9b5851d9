#include "forms/core/paint_plan.h"

namespace forms {
namespace {

class PlanBuilder {
 public:
  PlanBuilder(const SystemPalette& palette, std::vector<DrawOp>& ops) : palette_(palette), ops_(ops) {}

  void Control(const TControl& c);

 private:
  void Fill(const Rect& r, TColor color, const Rect& clip) {
    if (Intersect(r, clip).IsEmpty()) return;
    DrawOp op;
    op.kind = DrawOp::Kind::Fill;
    op.rect = r;
    op.clip = clip;
    op.color = palette_.Resolve(color);
    ops_.push_back(op);
  }
  // A frame `width` wide just inside r: top and left in one colour, bottom and
  // right (with the corners they share) in the other.
  void Ring(const Rect& r, int width, TColor topLeft, TColor bottomRight, const Rect& clip) {
    Fill({r.left, r.top, r.right - width, r.top + width}, topLeft, clip);
    Fill({r.left, r.top + width, r.left + width, r.bottom - width}, topLeft, clip);
    Fill({r.right - width, r.top, r.right, r.bottom}, bottomRight, clip);
    Fill({r.left, r.bottom - width, r.right - width, r.bottom}, bottomRight, clip);
  }
  void Text(const Rect& box, const Rect& clip, const TFont& font, int dpi, std::u16string_view text,
            TAlignment alignment, bool verticalCentre) {
    if (text.empty() || Intersect(box, clip).IsEmpty()) return;
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = box;
    op.clip = clip;
    op.color = palette_.Resolve(font.Color);
    op.font = &font;
    op.fontHeight = ScaleForDpi(font.Height, dpi);
    op.text = text;
    op.alignment = alignment;
    op.verticalCentre = verticalCentre;
    ops_.push_back(op);
  }
  void Panel(const TPanel& p);
  void Image(const TImage& i);
  void Label(const TLabel& l);
  void Children(const TControl& c) {
    for (const TControl* child : c.Controls) Control(*child);
  }

  const SystemPalette& palette_;
  std::vector<DrawOp>& ops_;
};

void PlanBuilder::Control(const TControl& c) {
  if (const auto* panel = dynamic_cast<const TPanel*>(&c)) return Panel(*panel);
  if (const auto* image = dynamic_cast<const TImage*>(&c)) return Image(*image);
  if (const auto* label = dynamic_cast<const TLabel*>(&c)) return Label(*label);
}

void PlanBuilder::Panel(const TPanel& p) {
  const Rect outer = p.FormRect();
  const Rect clip = p.VisibleRect();
  const Rect client = p.ClientRectInForm();
  const int edge = outer.Width() > 0 ? client.left - outer.left : 0;
  if (edge > 0) {
    // The sunken client edge: an outer and an inner ring, as Windows draws it.
    const int outerWidth = (edge + 1) / 2;
    Ring(outer, outerWidth, kSystemColorFlag | kColorBtnShadow, kSystemColorFlag | kColorBtnHighlight, clip);
    Ring(outer.Inflate(-outerWidth), edge - outerWidth, kSystemColorFlag | kColor3DDarkShadow,
         kSystemColorFlag | kColor3DLight, clip);
  }
  const Rect clientClip = p.VisibleClientRect();
  if (!p.ParentBackground) Fill(client, p.Color, clientClip);
  if (p.BevelOuter != TBevelCut::None) {
    const TColor light = kSystemColorFlag | kColorBtnHighlight;
    const TColor dark = kSystemColorFlag | kColorBtnShadow;
    const bool raised = p.BevelOuter == TBevelCut::Raised;
    Ring(client, p.ScaledBevelWidth(), raised ? light : dark, raised ? dark : light, clientClip);
  }
  // The caption is centred in what the bevel and the margin leave, and cut there.
  const Rect captionBox = client.Inflate(-(p.BevelOuter != TBevelCut::None ? p.ScaledBevelWidth() : 0) -
                                         p.ScaledBorderWidth());
  const TForm& form = *p.RootForm();
  Text(captionBox, Intersect(captionBox, clientClip), form.Font, form.CurrentDpi(), p.Caption, TAlignment::Center,
       true);
  Children(p);
}

void PlanBuilder::Image(const TImage& i) {
  if (!i.Picture) return;
  const Rect area = i.FormRect();
  const Rect clip = i.VisibleRect();
  if (clip.IsEmpty()) return;
  DrawOp op;
  op.kind = DrawOp::Kind::Picture;
  op.rect = i.Stretch ? area : Rect::FromSize(area.left, area.top, i.Picture->width, i.Picture->height);
  op.clip = clip;
  op.image = &i;
  ops_.push_back(op);
}

void PlanBuilder::Label(const TLabel& l) {
  Text(l.FormRect(), l.VisibleRect(), l.EffectiveFont(), l.RootForm()->CurrentDpi(), l.Caption,
       l.Alignment, false);
}

}  // namespace

std::vector<DrawOp> BuildPaintPlan(const TForm& form, const SystemPalette& palette, const Rect& canvas) {
  std::vector<DrawOp> ops;
  ops.reserve(form.Components().size() * 6 + 1);
  DrawOp background;
  background.kind = DrawOp::Kind::Fill;
  background.rect = canvas;
  background.clip = canvas;
  background.color = palette.Resolve(form.Color);
  ops.push_back(background);
  PlanBuilder builder(palette, ops);
  for (const TControl* child : form.Controls) builder.Control(*child);
  return ops;
}

}  // namespace forms
