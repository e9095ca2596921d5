// Text through FreeType, with fontconfig choosing the fonts. The skins ask for
// a Windows face name that Linux does not have; asking fontconfig for it with
// the Chinese language tag yields a CJK font, and every character of a mixed
// text is drawn from the first font of the fallback list that has it.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <dlfcn.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "skinui/painter.h"
#include "skinui/text_service.h"
#include "utils/debug_log.h"
#include "utils/posix/find_symbol.h"
#include "utils/text.h"

namespace skinui {
namespace {

constexpr int kMaxFallbackFonts = 8;

struct Glyph {
  std::vector<uint8_t> coverage;
  int width = 0;
  int rows = 0;
  int left = 0;     // bearing from the pen position
  int top = 0;      // rows above the baseline
  int advance = 0;  // pixels
};

struct Face {
  FT_Face face = nullptr;
  bool synthetic_bold = false;
};

// A font of the fallback chain not opened yet.
struct Candidate {
  std::string file;
  int index = 0;
  int weight = 0;
};

// One font spec resolved: the fallback chain and its glyph cache. The chain
// opens one font at a time, when a character is missing from the fonts
// before it (opening every font of it up front cost the first window most
// of its start-up).
struct ResolvedFont {
  std::vector<Face> faces;
  std::vector<Candidate> candidates;  // still to open, in fallback order
  size_t next_candidate = 0;
  int pixel_size = 0;
  bool bold = false;
  FontMetrics metrics;
  std::map<wchar_t, Glyph> glyphs;
};

// FreeType and fontconfig (with the libraries they bring: libpng, brotli,
// expat) are loaded when the service is made, on a start-up thread, rather
// than by the dynamic loader before the program starts: a window's first
// milliseconds are spent on the display, not on libraries it needs later.
#define VANTELO_FREETYPE_FUNCTIONS(X) \
  X(FT_Init_FreeType) \
  X(FT_Done_FreeType) \
  X(FT_New_Face) \
  X(FT_Done_Face) \
  X(FT_Set_Pixel_Sizes) \
  X(FT_Get_Char_Index) \
  X(FT_Load_Glyph) \
  X(FT_Outline_Embolden) \
  X(FT_Outline_Transform) \
  X(FT_Render_Glyph)
#define VANTELO_FONTCONFIG_FUNCTIONS(X) \
  X(FcInit) \
  X(FcPatternCreate) \
  X(FcPatternAddString) \
  X(FcLangSetCreate) \
  X(FcLangSetAdd) \
  X(FcPatternAddLangSet) \
  X(FcLangSetDestroy) \
  X(FcPatternAddDouble) \
  X(FcPatternAddInteger) \
  X(FcConfigSubstitute) \
  X(FcDefaultSubstitute) \
  X(FcFontSort) \
  X(FcPatternGetString) \
  X(FcPatternGetInteger) \
  X(FcFontSetDestroy) \
  X(FcPatternDestroy)

struct FontLibraries {
#define VANTELO_DECLARE(name) decltype(&::name) name = nullptr;
  VANTELO_FREETYPE_FUNCTIONS(VANTELO_DECLARE)
  VANTELO_FONTCONFIG_FUNCTIONS(VANTELO_DECLARE)
#undef VANTELO_DECLARE
  bool loaded = false;

  FontLibraries() {
    void* freetype = ::dlopen("libfreetype.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* fontconfig = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (freetype == nullptr || fontconfig == nullptr) {
      const char* error = ::dlerror();
      DEBUG_LOG(L"TextService: no fonts: %s", Utils::Utf8ToWide(error != nullptr ? error : "?"));
      return;
    }
    std::string missing;
#define VANTELO_RESOLVE_FREETYPE(name) Utils::FindSymbol(freetype, #name, name, missing);
#define VANTELO_RESOLVE_FONTCONFIG(name) Utils::FindSymbol(fontconfig, #name, name, missing);
    VANTELO_FREETYPE_FUNCTIONS(VANTELO_RESOLVE_FREETYPE)
    VANTELO_FONTCONFIG_FUNCTIONS(VANTELO_RESOLVE_FONTCONFIG)
#undef VANTELO_RESOLVE_FREETYPE
#undef VANTELO_RESOLVE_FONTCONFIG
    if (!missing.empty()) DEBUG_LOG(L"TextService: no fonts: %s is missing", Utils::Utf8ToWide(missing));
    // The libraries stay loaded for the program's life.
    loaded = missing.empty();
  }
};

class FreeTypeTextService final : public TextService {
 public:
  FreeTypeTextService() {
    if (!api_.loaded) return;
    if (api_.FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    api_.FcInit();
    // The fonts that draw the skins' face and Chinese text, found and opened
    // now: on a start-up thread this keeps the first text the window
    // measures from waiting for them.
    HasGlyph(FontSpec{}, L'\u4E2D');
  }
  ~FreeTypeTextService() override {
    fonts_.clear();
    for (auto& [key, face] : open_faces_) api_.FT_Done_Face(face);
    if (library_ != nullptr) api_.FT_Done_FreeType(library_);
  }

  FontMetrics Metrics(const FontSpec& font) override { return Resolve(font).metrics; }

  int MeasureWidth(const FontSpec& font, std::wstring_view text) override {
    ResolvedFont& f = Resolve(font);
    int width = 0;
    for (wchar_t c : text) width += GlyphFor(f, font, c).advance;
    return width;
  }

  void DrawLine(Painter& painter, const FontSpec& font, std::wstring_view text, int x,
                int baseline_y, uint32_t argb) override {
    ResolvedFont& f = Resolve(font);
    int pen = x;
    for (wchar_t c : text) {
      const Glyph& g = GlyphFor(f, font, c);
      if (!g.coverage.empty()) {
        painter.BlendCoverage(g.coverage.data(), g.width, g.rows, g.width, pen + g.left,
                              baseline_y - g.top, argb);
      }
      pen += g.advance;
    }
    if (font.underline && pen > x) {
      painter.FillRect(Rect{x, baseline_y + 1, pen, baseline_y + 2}, argb);
    }
  }

  bool HasGlyph(const FontSpec& font, wchar_t ch) override {
    ResolvedFont& f = Resolve(font);
    return FindFace(f, ch).second != 0;
  }

 private:
  using FontKey = std::tuple<std::wstring, int, bool, bool>;

  ResolvedFont& Resolve(const FontSpec& spec) {
    FontKey key{spec.face, spec.size, spec.bold, spec.italic};
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return *it->second;
    auto font = std::make_unique<ResolvedFont>();
    LoadFaces(spec, *font);
    if (!font->faces.empty()) {
      const FT_Size_Metrics& m = font->faces.front().face->size->metrics;
      font->metrics.ascent = static_cast<int>((m.ascender + 63) >> 6);
      font->metrics.descent = static_cast<int>((-m.descender + 63) >> 6);
      font->metrics.height = font->metrics.ascent + font->metrics.descent;
    } else {
      font->metrics = FontMetrics{spec.size, 0, spec.size};
    }
    return *fonts_.emplace(key, std::move(font)).first->second;
  }

  void LoadFaces(const FontSpec& spec, ResolvedFont& font) {
    if (library_ == nullptr) return;
    const int pixel_size = std::clamp(spec.size, 1, kMaxFontSize);
    font.pixel_size = pixel_size;
    font.bold = spec.bold;
    FcPattern* pattern = api_.FcPatternCreate();
    std::string family = Utils::WideToUtf8(spec.face);
    api_.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcLangSet* langs = api_.FcLangSetCreate();
    api_.FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("zh-cn"));
    api_.FcPatternAddLangSet(pattern, FC_LANG, langs);
    api_.FcLangSetDestroy(langs);
    api_.FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixel_size);
    api_.FcPatternAddInteger(pattern, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    api_.FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    api_.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    api_.FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = api_.FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    if (set != nullptr) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (api_.FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        Candidate candidate;
        candidate.file = reinterpret_cast<const char*>(file);
        api_.FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &candidate.index);
        candidate.weight = FC_WEIGHT_REGULAR;
        api_.FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &candidate.weight);
        font.candidates.push_back(std::move(candidate));
      }
      api_.FcFontSetDestroy(set);
    }
    api_.FcPatternDestroy(pattern);
    // The first font gives the metrics.
    OpenNextFace(font);
  }

  // Adds the next font of the chain that opens and is not in it yet; false
  // when the chain is full or no font is left.
  bool OpenNextFace(ResolvedFont& font) {
    while (static_cast<int>(font.faces.size()) < kMaxFallbackFonts &&
           font.next_candidate < font.candidates.size()) {
      const Candidate& c = font.candidates[font.next_candidate++];
      FT_Face face = OpenFace(c.file, c.index);
      if (face == nullptr) continue;
      bool duplicate = false;
      for (const Face& f : font.faces) duplicate = duplicate || f.face == face;
      if (duplicate) continue;
      api_.FT_Set_Pixel_Sizes(face, 0, font.pixel_size);
      font.faces.push_back(Face{face, font.bold && c.weight < FC_WEIGHT_DEMIBOLD});
      return true;
    }
    return false;
  }

  // The first font of the chain with a glyph for |c| and the glyph's index;
  // the first font and 0 when none has it.
  std::pair<const Face*, FT_UInt> FindFace(ResolvedFont& font, wchar_t c) {
    for (size_t i = 0;; ++i) {
      if (i == font.faces.size() && !OpenNextFace(font)) break;
      const FT_UInt index = api_.FT_Get_Char_Index(font.faces[i].face, static_cast<FT_ULong>(c));
      if (index != 0) return {&font.faces[i], index};
    }
    return {font.faces.empty() ? nullptr : &font.faces.front(), 0};
  }

  // Faces are shared between specs; each spec sets the pixel size it needs
  // right before rendering.
  FT_Face OpenFace(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    auto it = open_faces_.find(key);
    if (it != open_faces_.end()) return it->second;
    FT_Face face = nullptr;
    if (api_.FT_New_Face(library_, file.c_str(), index, &face) != 0) face = nullptr;
    if (face != nullptr && !FT_IS_SCALABLE(face)) {
      api_.FT_Done_Face(face);
      face = nullptr;
    }
    if (face != nullptr) open_faces_[key] = face;
    return face;
  }

  const Glyph& GlyphFor(ResolvedFont& font, const FontSpec& spec, wchar_t c) {
    auto it = font.glyphs.find(c);
    if (it != font.glyphs.end()) return it->second;
    Glyph glyph;
    const auto [chosen, index] = FindFace(font, c);
    if (chosen != nullptr) Render(*chosen, spec, index, glyph);
    return font.glyphs.emplace(c, std::move(glyph)).first->second;
  }

  void Render(const Face& f, const FontSpec& spec, FT_UInt index, Glyph& glyph) {
    const int size = std::clamp(spec.size, 1, kMaxFontSize);
    api_.FT_Set_Pixel_Sizes(f.face, 0, size);
    if (api_.FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (f.synthetic_bold) api_.FT_Outline_Embolden(&slot->outline, size * 4);
      if (spec.italic && !(f.face->style_flags & FT_STYLE_FLAG_ITALIC)) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
        api_.FT_Outline_Transform(&slot->outline, &shear);
      }
    }
    int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (f.synthetic_bold) advance += std::max(1, size / 16);
    if (api_.FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bm = slot->bitmap;
    glyph.width = static_cast<int>(bm.width);
    glyph.rows = static_cast<int>(bm.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.advance = advance;
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
    for (int y = 0; y < glyph.rows; ++y) {
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      std::copy(src, src + glyph.width, glyph.coverage.begin() + static_cast<size_t>(y) * glyph.width);
    }
  }

  const FontLibraries api_;
  FT_Library library_ = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> open_faces_;
  std::map<FontKey, std::unique_ptr<ResolvedFont>> fonts_;
};

}  // namespace

TextService& TextService::Instance() {
  static FreeTypeTextService service;
  return service;
}

void TextService::StartEarly() { Instance(); }

}  // namespace skinui
