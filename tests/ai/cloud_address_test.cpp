// The base-address rule: what a pasted address may look like before the API key is sent to it.
#include "ai/cloud_address.hpp"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(CloudAddressTest, AcceptsPlainHTTPSAddressesAndNormalisesThem) {
  EXPECT_EQ(TWCloudAddress("https://api.example.com"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress("https://api.example.com/"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress("https://api.example.com///"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress("https://api.example.com:8443/proxy/v1/"), "https://api.example.com:8443/proxy/v1");
  EXPECT_EQ(TWCloudAddress("HTTPS://api.example.com"), "HTTPS://api.example.com");
}

TEST(CloudAddressTest, TrimsSpaceAroundIncludingFullWidthSpace) {
  EXPECT_EQ(TWCloudAddress("  https://api.example.com/\n"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress("\u3000https://api.example.com\u00A0"), "https://api.example.com");
}

TEST(CloudAddressTest, ForgivesAngleBracketsAndMatchingMarkdownLinks) {
  EXPECT_EQ(TWCloudAddress("<https://api.example.com/>"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress("[https://api.example.com](https://api.example.com)"), "https://api.example.com");
  EXPECT_EQ(TWCloudAddress(" [https://api.example.com/](https://api.example.com/) "), "https://api.example.com");
}

TEST(CloudAddressTest, RefusesMarkdownLinksWhoseLabelAndTargetDiffer) {
  EXPECT_EQ(TWCloudAddress("[https://api.example.com](https://evil.example.com)"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("[https://api.example.com](https://api.example.com/)"), std::nullopt);
}

TEST(CloudAddressTest, RefusesEverythingButAPlainHTTPSAddress) {
  EXPECT_EQ(TWCloudAddress(""), std::nullopt);
  EXPECT_EQ(TWCloudAddress("   "), std::nullopt);
  EXPECT_EQ(TWCloudAddress("http://api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("ftp://api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://user@api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://user:secret@api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://api.example.com/?key=sk-123"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://api.example.com/#top"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://api.example.com/my path"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://api.example.com/a\u3000b"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https:/api.example.com"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("<http://api.example.com>"), std::nullopt);
}

TEST(CloudAddressTest, RefusesEmptyQueryAndFragmentMarkersThatWouldSwallowPaths) {
  EXPECT_EQ(TWCloudAddress("https://api.example.com/?"), std::nullopt);
  EXPECT_EQ(TWCloudAddress("https://api.example.com#"), std::nullopt);
}

TEST(CloudAddressTest, RefusesValuesThatAreNotStrings) {
  EXPECT_EQ(TWCloudAddress(Json(nullptr)), std::nullopt);
  EXPECT_EQ(TWCloudAddress(Json(42)), std::nullopt);
  EXPECT_EQ(TWCloudAddress(Json::array({"https://api.example.com"})), std::nullopt);
  EXPECT_EQ(TWCloudAddress(Json("https://api.example.com/")), "https://api.example.com");
}

TEST(CloudAddressTest, RefusesInvalidUTF8) {
  EXPECT_EQ(TWCloudAddress(std::string("https://api.example.com/\xFF")), std::nullopt);
}

}  // namespace
}  // namespace tw::ai
