// The base-address rule: what a pasted address may look like before the API key is sent to it.
#include "ai/cloud_address.hpp"

#include <gtest/gtest.h>

namespace tw::ai {
namespace {

TEST(CloudAddressTest, OnlyAPlainHTTPSAddressIsKeptAndNormalised) {
  const std::optional<std::string> none;
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com///", "https://api.example.com"},
      {"https://api.example.com:8443/proxy/v1/", "https://api.example.com:8443/proxy/v1"},
      {"HTTPS://api.example.com", "HTTPS://api.example.com"},
      // Space around (full-width too), angle brackets and a markdown link whose label is its target.
      {"  https://api.example.com/\n", "https://api.example.com"},
      {"\u3000https://api.example.com\u00A0", "https://api.example.com"},
      {"<https://api.example.com/>", "https://api.example.com"},
      {" [https://api.example.com/](https://api.example.com/) ", "https://api.example.com"},
      {"[https://api.example.com](https://evil.example.com)", none},
      {"[https://api.example.com](https://api.example.com/)", none},
      {"", none},
      {"   ", none},
      {"http://api.example.com", none},
      {"ftp://api.example.com", none},
      {"api.example.com", none},
      {"https://user@api.example.com", none},
      {"https://user:secret@api.example.com", none},
      {"https://api.example.com/?key=sk-123", none},
      {"https://api.example.com/#top", none},
      {"https://api.example.com/?", none},
      {"https://api.example.com#", none},
      {"https://api.example.com/my path", none},
      {"https://api.example.com/a\u3000b", none},
      {"https://", none},
      {"https:/api.example.com", none},
      {"<http://api.example.com>", none},
      {std::string("https://api.example.com/\xFF"), none},
      {nullptr, none},
      {42, none},
      {Json::array({"https://api.example.com"}), none}};
  for (const auto& [pasted, expected] : cases) EXPECT_EQ(TWCloudAddress(pasted), expected) << pasted.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace
}  // namespace tw::ai
