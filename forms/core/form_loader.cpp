#include "forms/core/form_loader.h"

#include "forms/core/jpeg.h"
#include "forms/core/properties.h"

namespace forms {
namespace {

constexpr int kMinCoord = -32768;
constexpr int kMaxCoord = 32767;
constexpr int kMaxSize = 32767;

std::string SetBoundsProperty(TControl& c, const std::string& name, const LayoutValue& v) {
  if (name == "Left") return ReadInt(v, kMinCoord, kMaxCoord, c.Left);
  if (name == "Top") return ReadInt(v, kMinCoord, kMaxCoord, c.Top);
  if (name == "Width") return ReadInt(v, 0, kMaxSize, c.Width);
  if (name == "Height") return ReadInt(v, 0, kMaxSize, c.Height);
  return kNoSuchProperty;
}

std::string SetFormProperty(TForm& f, const std::string& name, const LayoutValue& v) {
  if (name == "Left") return ReadInt(v, kMinCoord, kMaxCoord, f.Left);
  if (name == "Top") return ReadInt(v, kMinCoord, kMaxCoord, f.Top);
  if (name == "ClientWidth") return ReadInt(v, 1, kMaxSize, f.Width);
  if (name == "ClientHeight") return ReadInt(v, 1, kMaxSize, f.Height);
  if (name == "Caption") return ReadString(v, f.Caption);
  if (name == "Color") return ReadColor(v, f.Color);
  if (name == "PixelsPerInch") {
    // Stored values are taken to be 96-DPI pixels; a layout made at another
    // density would be drawn at the wrong size.
    int ppi = 0;
    if (std::string e = ReadInt(v, 1, 1000, ppi); !e.empty()) return e;
    return ppi == kDesignDpi ? std::string() : "only layouts stored at 96 pixels per inch are supported";
  }
  if (name.rfind("Font.", 0) == 0) return ReadFontProperty(name.substr(5), v, f.Font);
  return kNoSuchProperty;
}

std::string SetPanelProperty(TPanel& p, const std::string& name, const LayoutValue& v) {
  if (name == "Caption") return ReadString(v, p.Caption);
  if (name == "BorderWidth") return ReadInt(v, 0, 100, p.BorderWidth);
  if (name == "BevelWidth") return ReadInt(v, 1, 100, p.BevelWidth);
  if (name == "Color") return ReadColor(v, p.Color);
  if (name == "ParentBackground") return ReadBool(v, p.ParentBackground);
  if (name == "BorderStyle")
    return ReadEnum(v, {{"bsNone", TBorderStyle::None}, {"bsSingle", TBorderStyle::Single}}, p.BorderStyle);
  if (name == "BevelOuter")
    return ReadEnum(v, {{"bvNone", TBevelCut::None}, {"bvLowered", TBevelCut::Lowered}, {"bvRaised", TBevelCut::Raised}},
                    p.BevelOuter);
  return SetBoundsProperty(p, name, v);
}

std::string SetImageProperty(TImage& i, const std::string& name, const LayoutValue& v) {
  if (name == "Picture") return ReadString(v, i.PictureName);
  if (name == "Stretch") return ReadBool(v, i.Stretch);
  return SetBoundsProperty(i, name, v);
}

std::string SetLabelProperty(TLabel& l, const std::string& name, const LayoutValue& v) {
  if (name == "Caption") return ReadString(v, l.Caption);
  if (name == "ParentFont") return ReadBool(v, l.ParentFont);
  if (name == "AutoSize") return ReadBool(v, l.AutoSize);
  if (name == "Alignment")
    return ReadEnum(v,
                    {{"taLeftJustify", TAlignment::LeftJustify},
                     {"taRightJustify", TAlignment::RightJustify},
                     {"taCenter", TAlignment::Center}},
                    l.Alignment);
  if (name.rfind("Font.", 0) == 0) {
    std::string e = ReadFontProperty(name.substr(5), v, l.Font);
    if (e.empty()) l.ParentFont = false;  // a font set on the label is its own
    return e;
  }
  return SetBoundsProperty(l, name, v);
}

std::unique_ptr<TControl> MakeComponent(const std::string& className) {
  if (className == "TPanel") return std::make_unique<TPanel>();
  if (className == "TImage") return std::make_unique<TImage>();
  if (className == "TLabel") return std::make_unique<TLabel>();
  return nullptr;
}

class Loader {
 public:
  Loader(TForm& form, ResourceSource& pictures) : form_(form), pictures_(pictures) {}

  bool Load(const LayoutObject& root);
  const std::string& Error() const { return error_; }

 private:
  bool Fail(int line, const std::string& who, const std::string& message) {
    error_ = "line " + std::to_string(line) + ": " + who + ": " + message;
    return false;
  }
  bool ApplyProperties(TControl& c, const LayoutObject& node);
  std::string ApplyProperty(TControl& c, const LayoutProperty& p);
  bool CreateChildren(TControl& parent, const LayoutObject& node);
  bool LoadPicture(TImage& image, int line);

  TForm& form_;
  ResourceSource& pictures_;
  std::string error_;
};

bool Loader::Load(const LayoutObject& root) {
  if (root.className != form_.ClassName())
    return Fail(root.line, root.name, "the layout is for " + root.className + ", not " + form_.ClassName());
  if (!form_.Components().empty()) return Fail(root.line, root.name, "the form is already loaded");
  if (!Utf8ToUtf16(root.name, form_.Name)) return Fail(root.line, root.name, "bad name");
  if (!ApplyProperties(form_, root)) return false;
  if (!CreateChildren(form_, root)) return false;

  FieldBinder binder(form_);
  form_.BindFields(binder);
  binder.Finish();
  if (!binder.Errors().empty()) return Fail(root.line, root.name, binder.Errors().front());
  return true;
}

bool Loader::ApplyProperties(TControl& c, const LayoutObject& node) {
  for (size_t i = 0; i < node.properties.size(); ++i) {
    const LayoutProperty& p = node.properties[i];
    for (size_t k = 0; k < i; ++k)
      if (node.properties[k].name == p.name) return Fail(p.line, node.name, p.name + " is set twice");
    std::string e = ApplyProperty(c, p);
    if (e == kNoSuchProperty) return Fail(p.line, node.name, "unknown property " + p.name + " for " + node.className);
    if (!e.empty()) return Fail(p.line, node.name, p.name + ": " + e);
  }
  if (auto* image = dynamic_cast<TImage*>(&c)) return LoadPicture(*image, node.line);
  return true;
}

std::string Loader::ApplyProperty(TControl& c, const LayoutProperty& p) {
  if (p.name == "OnClick" && &c != &form_) {
    if (p.value.kind != LayoutValue::Kind::Identifier) return "expected a handler name";
    c.OnClick = form_.FindEventHandler(p.value.identifier);
    return c.OnClick ? std::string() : "the form has no handler " + p.value.identifier;
  }
  if (&c == &form_) return SetFormProperty(form_, p.name, p.value);
  if (auto* panel = dynamic_cast<TPanel*>(&c)) return SetPanelProperty(*panel, p.name, p.value);
  if (auto* image = dynamic_cast<TImage*>(&c)) return SetImageProperty(*image, p.name, p.value);
  if (auto* label = dynamic_cast<TLabel*>(&c)) return SetLabelProperty(*label, p.name, p.value);
  return kNoSuchProperty;
}

bool Loader::CreateChildren(TControl& parent, const LayoutObject& node) {
  for (const LayoutObject& child : node.children) {
    if (!parent.AcceptsChildren())
      return Fail(child.line, child.name, node.className + " " + node.name + " cannot hold other components");
    std::unique_ptr<TControl> component = MakeComponent(child.className);
    if (!component) return Fail(child.line, child.name, "unknown component kind " + child.className);
    if (!Utf8ToUtf16(child.name, component->Name)) return Fail(child.line, child.name, "bad name");
    if (SameName(component->Name, form_.Name) || form_.FindComponent(component->Name))
      return Fail(child.line, child.name, "the name is used twice");
    if (auto* label = dynamic_cast<TLabel*>(component.get())) label->Font = form_.Font;
    component->Parent = &parent;
    TControl& created = form_.Adopt(std::move(component));
    if (!ApplyProperties(created, child) || !CreateChildren(created, child)) return false;
  }
  return true;
}

bool Loader::LoadPicture(TImage& image, int line) {
  const std::string who = Utf16ToUtf8(image.Name);
  if (image.PictureName.empty()) return Fail(line, who, "no Picture given");
  std::string bytes;
  if (!pictures_.Read(image.PictureName, bytes))
    return Fail(line, who, "picture " + Utf16ToUtf8(image.PictureName) + " not found");
  JpegResult decoded = DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!decoded.ok) return Fail(line, who, "picture " + Utf16ToUtf8(image.PictureName) + ": " + decoded.error);
  image.Picture = std::make_shared<const Bitmap>(std::move(decoded.bitmap));
  return true;
}

LoadResult LoadLayout(TForm& form, const LayoutObject& root, ResourceSource& pictures) {
  Loader loader(form, pictures);
  LoadResult result;
  result.ok = loader.Load(root);
  result.error = loader.Error();
  return result;
}

}  // namespace

LoadResult LoadLayoutText(TForm& form, std::string_view text, ResourceSource& pictures) {
  LayoutParseResult parsed = ParseLayout(text);
  if (!parsed.ok) return {false, parsed.error};
  return LoadLayout(form, parsed.root, pictures);
}

LoadResult LoadForm(TForm& form, ResourceSource& resources) {
  std::string text;
  if (!resources.Read(form.LayoutResourceName(), text))
    return {false, "layout resource " + Utf16ToUtf8(form.LayoutResourceName()) + " not found"};
  return LoadLayoutText(form, text, resources);
}

}  // namespace forms
