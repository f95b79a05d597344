// Drawing text through the guarded DWG reader.
#include "extract/drawing.h"
#include "extract/extract.h"

namespace tolvenar::extract {

Res<std::string> dwg_text(const std::string& path) {
  (void)path;
  return fail(tr("DWG konnte nicht gelesen werden.", "Could not read the DWG."));
}

}  // namespace tolvenar::extract
