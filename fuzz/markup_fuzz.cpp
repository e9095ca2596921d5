// The markup builder on any text, then layout and a headless paint of what
// it built: every image the skin names decodes to a small picture, so the
// image drawing runs as well.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "skin/markup_builder.h"
#include "skin/sequence_controls.h"
#include "skinui/bitmap.h"
#include "skinui/control_manager.h"
#include "utils/text.h"

namespace {

struct Factory : ISkinBuilderCallback {
  CControlUI* CreateSkinControl(const std::wstring& name) override {
    if (Utils::EqualsIgnoreCase(name, L"SequenceLabel")) return new CSequenceLabelUI;
    if (Utils::EqualsIgnoreCase(name, L"SequenceButton")) return new CSequenceButtonUI;
    return nullptr;
  }
};

const std::vector<uint8_t>& SmallPng() {
  static const std::vector<uint8_t> png = [] {
    skinui::Bitmap image(3, 2, 0x80402010);
    image.set(1, 1, 0xFFFFFFFF);
    return skinui::EncodePng(image);
  }();
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> xml(data, data + size);
  CSkinManagerUI manager;
  manager.SetFileReader([](const std::wstring& path, std::vector<uint8_t>& bytes) {
    if (path.size() < 4 || !Utils::EqualsIgnoreCase(path.substr(path.size() - 4), L".png")) return false;
    bytes = SmallPng();
    return true;
  });
  Factory factory;
  std::wstring error;
  CControlUI* root = CMarkupBuilder::Build(xml, manager, &factory, &error);
  if (root == nullptr) return 0;
  manager.AttachDialog(root);
  manager.SetClientSize(manager.GetInitSize());
  skinui::Bitmap frame;
  manager.Paint(frame);
  // Once more at another size: layouts that depend on the size run again.
  manager.SetClientSize({37, 23});
  manager.Paint(frame);
  return 0;
}
