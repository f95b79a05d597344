/*
 * Compares the JSON text of records with exact strings or fragments, so a changed key name or key
 * order shows up here.
 */
#include "preview/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "openwith/records.h"

namespace tolvenar::preview {
namespace {

TEST(PreviewRecords, PointCloudWithoutBoundsAndNonFiniteBound) {
  PointCloudInfo p;
  p.format = "LAS";
  EXPECT_EQ(
      json::to_text(p),
      R"({"format":"LAS","version":null,"points":0,"estimated":false,"bounds":null,"crs":null,"attributes":[],)"
      R"("classes":[],"scans":null,"sampled":0,"partial":false,"width":0,"height":0,"png":"","ms":0})");
  // JSON has no infinity, so the third bound is expected as null while its neighbours keep their
  // places.
  p.bounds = std::array<double, 6>{0, 1.5, INFINITY, 0, 0, 0};
  p.classes = {{2, 10}};
  std::string out = json::to_text(p);
  EXPECT_NE(out.find(R"("bounds":[0,1.5,null,0,0,0])"), std::string::npos);
  EXPECT_NE(out.find(R"("classes":[[2,10]])"), std::string::npos);
}

// Unlike the point-cloud record, these two leave out optional fields that have no value instead of
// writing null.
TEST(PreviewRecords, TypeInfoAndHandler) {
  EXPECT_EQ(json::to_text(openwith::TypeInfo{"pdf", std::nullopt, std::nullopt, std::nullopt, "PDF", true}),
            R"({"ext":"pdf","typeName":"PDF","canPrint":true})");
  EXPECT_EQ(json::to_text(openwith::OpenWithHandler{"a.desktop", "A", std::nullopt, true}),
            R"({"id":"a.desktop","name":"A","default":true})");
}

}  // namespace
}  // namespace tolvenar::preview
