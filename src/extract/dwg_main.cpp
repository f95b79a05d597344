// tolvenar-dwg: reads one DWG drawing on GDAL's CAD driver, in a process of its own so that a
// crash or a hang inside the reader never reaches the application.
//   tolvenar-dwg text PATH   the drawing's records (dwg_wire.h) on standard output, exit 0
//   tolvenar-dwg dxf PATH    the drawing as DXF text on standard output, exit 0
// A reader error is its text on standard output with exit status 2.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gdal.h>
#include <ogr_api.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/text.h"
#include "extract/dwg_wire.h"

namespace {

using tolvenar::extract::Drawing;

// The text goes out as raw bytes by length, so a zero byte inside it does not cut it. Handing the
// status back lets a caller print and return in one expression.
int answer(int status, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return status;
}

// Only R2000 drawings can be read by the CAD driver; say which version the file has.
std::string version_error(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, which would
  // hang the process before any check has run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "IO error: " + tolvenar::os_error_text(errno);
  char head[6] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed read gives -1, which must not reach the size cast. It counts as no bytes, so a
  // directory, which opens but cannot be read, ends as not being a drawing.
  std::string version(head, n > 0 ? static_cast<size_t>(n) : 0);
  // Only a full six-byte version gets this message: AC1032 does, while a file holding just AC10
  // falls through to the next test. AC1015 passes both tests and gives the empty string that main
  // takes as leave to go on.
  if (version.size() == 6 && version.starts_with("AC10") && version != "AC1015")
    return fmt::format("DWG version {} is not supported: only AC1015 (R2000) drawings can be read", version);
  if (version != "AC1015") return "not a DWG drawing: the file does not begin with a DWG version";
  return {};
}

// Fields of the CAD driver that are no block attribute.
const std::set<std::string>& standard_fields() {
  // Any driver field missing from this set would turn up in walk as a block attribute of the
  // feature that carries it.
  static const std::set<std::string> k = {
      "cadgeom_type", "thickness",  "color",      "extentity", "linetype",  "lineweight", "visible",
      "blockname",    "blockangle", "blockscale", "text",      "textangle", "textheight"};
  return k;
}

// Sorts each feature by its cadgeom_type into text, MTEXT, an insert with attributes or other, in
// layer order and then reading order.
Drawing walk(GDALDatasetH ds) {
  Drawing d;
  for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds, i);
    d.layers.emplace_back(OGR_L_GetName(layer));
    OGR_L_ResetReading(layer);
    // Each feature returned here belongs to the caller and is destroyed at the end of the pass, so
    // its strings are copied first.
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      OGRFeatureDefnH defn = OGR_F_GetDefnRef(f);
      // A field index of -1 means the layer has no such field. An empty type then sends the
      // feature to the attribute branch.
      int type_at = OGR_F_GetFieldIndex(f, "cadgeom_type"), text_at = OGR_F_GetFieldIndex(f, "text");
      std::string type = type_at >= 0 ? OGR_F_GetFieldAsString(f, type_at) : "";
      std::string text = text_at >= 0 ? OGR_F_GetFieldAsString(f, text_at) : "";
      // MText has to be tested before Text, because the name MText also contains Text and would
      // otherwise be stored as plain text.
      if (type.find("MText") != std::string::npos) {
        d.entities.push_back(tolvenar::extract::DrawingMText{text});
      } else if (type.find("Text") != std::string::npos) {
        d.entities.push_back(tolvenar::extract::DrawingText{text});
      } else {
        tolvenar::extract::DrawingInsert ins;
        for (int k = 0; k < OGR_FD_GetFieldCount(defn); ++k) {
          std::string name = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, k));
          // What is neither a standard field nor empty is an attribute: a feature with color set,
          // NR holding 12 and NAME unset yields only NR with 12.
          if (standard_fields().contains(name) || !OGR_F_IsFieldSetAndNotNull(f, k)) continue;
          ins.attribs.push_back({name, OGR_F_GetFieldAsString(f, k)});
        }
        // Without attributes there is no text to keep, so a plain line and a block insert with no
        // filled attribute both become DrawingOther.
        if (ins.attribs.empty())
          d.entities.push_back(tolvenar::extract::DrawingOther{});
        else
          d.entities.push_back(std::move(ins));
      }
      OGR_F_Destroy(f);
    }
  }
  return d;
}

// DXF through GDAL's writer, its header template declaring the drawing's own version.
int to_dxf(GDALDatasetH ds) {
  GDALDriverH dxf = GDALGetDriverByName("DXF");
  const char* header_path = CPLFindFile("gdal", "header.dxf");
  if (!dxf || !header_path) return answer(2, "the DXF writer is not available");
  std::string header;
  if (FILE* h = std::fopen(header_path, "rb")) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, h)) > 0) header.append(buf, n);
    std::fclose(h);
  }
  // The match starts at the line feed, so the version begins one byte later. Both versions are six
  // bytes long, so nothing after them moves.
  size_t at = header.find("\nAC1018");
  if (at != std::string::npos) header.replace(at + 1, 6, "AC1015");
  // FALSE leaves the bytes with header, and the memory file only points at them. So header must be
  // final before this call and outlive the writer. Closing the handle keeps the file under its
  // name for the HEADER option.
  VSIFCloseL(VSIFileFromMemBuffer("/vsimem/tolvenar-header.dxf", reinterpret_cast<GByte*>(header.data()),
                                  static_cast<vsi_l_offset>(header.size()), FALSE));
  const char* options[] = {"HEADER=/vsimem/tolvenar-header.dxf", nullptr};
  GDALDatasetH out =
      GDALCreate(dxf, "/vsimem/tolvenar-out.dxf", 0, 0, 0, GDT_Unknown, const_cast<char**>(options));
  if (!out) return answer(2, CPLGetLastErrorMsg());
  OGRLayerH target = GDALDatasetCreateLayer(out, "entities", nullptr, wkbUnknown, nullptr);
  if (!target) return answer(2, CPLGetLastErrorMsg());
  for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds, i);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      // The copy is built on the target's own fields, as the two layers' definitions differ. Only
      // the geometry and the layer name are carried over.
      OGRFeatureH copy = OGR_F_Create(OGR_L_GetLayerDefn(target));
      // OGR_F_SetGeometry stores a clone, so both features can be destroyed independently below.
      if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) OGR_F_SetGeometry(copy, g);
      int layer_at = OGR_F_GetFieldIndex(copy, "Layer");
      if (layer_at >= 0) OGR_F_SetFieldString(copy, layer_at, OGR_L_GetName(layer));
      OGR_L_CreateFeature(target, copy);
      OGR_F_Destroy(copy);
      OGR_F_Destroy(f);
    }
  }
  // The DXF writer puts the file together when it is closed, so the buffer can only be fetched
  // after this.
  GDALClose(out);
  vsi_l_offset size = 0;
  // FALSE leaves the buffer with the memory file, which keeps it valid while answer writes it.
  GByte* bytes = VSIGetMemFileBuffer("/vsimem/tolvenar-out.dxf", &size, FALSE);
  if (!bytes) return answer(2, "the DXF writer produced nothing");
  return answer(0, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return answer(64, "usage: tolvenar-dwg text|dxf PATH");
  std::string mode = argv[1], path = argv[2];
  // The version is checked before GDAL is set up, so a drawing of another version gets a clear
  // message and never reaches the driver.
  if (std::string err = version_error(path); !err.empty()) return answer(2, err);
  // The quiet handler prints nothing, yet CPLGetLastErrorMsg still returns the last message for
  // the answers.
  CPLSetErrorHandler(CPLQuietErrorHandler);
  GDALAllRegister();
  // Naming the one driver keeps GDAL from trying its other formats on the file.
  const char* drivers[] = {"CAD", nullptr};
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  if (!ds) {
    std::string msg = CPLGetLastErrorMsg();
    return answer(2, msg.empty() ? "the DWG reader could not open the drawing" : msg);
  }
  // Both branches read from ds, so it is closed only after the answer is written.
  int status = mode == "dxf" ? to_dxf(ds) : answer(0, tolvenar::extract::encode_drawing(walk(ds)));
  GDALClose(ds);
  return status;
}
