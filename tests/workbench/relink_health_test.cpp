// Relinking moved photos by file name, the health report's rows and its export, and redaction.
#include "base/files.hpp"
#include "platform/settings.hpp"
#include "support/shoot_files.hpp"
#include "workbench/health_report.hpp"
#include "workbench/redaction.hpp"
#include "workbench_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tw::testing {
namespace {

using workbench::TWRedact;

TEST(Relink, MatchesByNameWithoutRegardToCaseAndLeavesRepeatedNamesAlone) {
  HeadlessSandbox sandbox;
  TempFolder moved;
  for (const std::string folder : {"day1", "day2", ".trash"}) std::filesystem::create_directory(moved / folder);
  for (const char* photo : {"day1/a.jpg", "day2/a.jpg", "day2/B.JPG", ".trash/c.jpg"}) ColourPhoto(moved / photo, {90, 90, 90});
  Json photos = {{{"id", "1"}, {"path", "/old/A.JPG"}}, {{"id", "2"}, {"path", "/old/b.jpg"}},
                 {{"id", "3"}, {"path", "/old/c.jpg"}}, {{"path", 4}}};
  auto result = RunPage(sandbox, {{{"action", "relinkProjectPhotos"}, {"photos", photos}}, PanelAnswer(moved.path())});
  Json answer = result.Payloads("window.Native.projectPhotosRelinked").at(0);
  const std::string thumbnail = PathFromFileURL(answer["photos"].at(0)["thumbnail"]).value_or("");
  EXPECT_EQ(answer, (Json{{"missing", 3}, {"photos", {{{"id", "2"}, {"path", moved / "day2/B.JPG"}, {"name", "B.JPG"},
                                                        {"thumbnail", answer["photos"][0]["thumbnail"]}}}}}));
  EXPECT_TRUE(thumbnail.starts_with(sandbox.support / "ProjectThumbnails/")) << thumbnail;
  EXPECT_TRUE(PathExists(thumbnail));

  EXPECT_EQ(RunPage(sandbox, {{{"action", "relinkProjectPhotos"}, {"photos", photos}}, kCancelPanel})
                .Payloads("window.Native.projectPhotosRelinked"),
            One({{"cancelled", true}}));
}

TEST(Redaction, EachRuleWithItsOwnExamples) {
  EXPECT_EQ(TWRedact("Authorization: Bearer abc.def"), "Authorization=[已隐藏] [已隐藏]");
  EXPECT_EQ(TWRedact("key sk-live_12-ab used"), "key [密钥已隐藏] used");
  EXPECT_EQ(TWRedact("API_KEY: sk-12345"), "API_KEY=[已隐藏]");
  EXPECT_EQ(TWRedact("token = abc,rest;x"), "token=[已隐藏],rest;x");
  EXPECT_EQ(TWRedact("at /Users/ann/Pictures/a.jpg now\nnext line"), "at [本地路径已隐藏]\nnext line");
  EXPECT_EQ(TWRedact("at /home/ann/照片/a.jpg\n/media/ann/CARD/DCIM x"), "at [本地路径已隐藏]\n[本地路径已隐藏]");
  EXPECT_EQ(TWRedact("C:\\Users\\ann\\x and D:/photos"), "[本地路径已隐藏]");
  EXPECT_EQ(TWRedact("via https://ann:pa55@proxy.example/v1 ok"), "via https://[凭据已隐藏]@proxy.example/v1 ok");
  EXPECT_EQ(TWRedact("signed with Bearer"), "signed with Bearer") << "the word alone is no credential";
  EXPECT_EQ(TWRedact(42), "");
  EXPECT_EQ(TWRedact("bad \xff byte"), "bad \xef\xbf\xbd byte");
}

TEST(HealthRows, FixedTextsAndARedactedDetailThatHoldsNoSecret) {
  EXPECT_EQ(workbench::LocalModelRow({{"modelsReady", 4}, {"nodeReady", true}, {"dependencyReady", false}}),
            (Json{{"name", "本地生图模型（可选）"}, {"ok", 0},
                  {"message", "模型文件 4 / 4；GGUF 节点已配置；依赖未配置。这不代表已经完成真实推理。"}}));
  EXPECT_EQ(workbench::LocalModelRow({{"modelsReady", 4}, {"nodeReady", true}, {"dependencyReady", true}})["ok"], 1);
  EXPECT_EQ(workbench::BridgeRow({{"connected", true}})["message"], "已连接 Photoshop 插件");

  const std::string planted =
      "连接失败 key=plain-key-0123456789 Authorization: Bearer tok-123 /home/ann/.config/tidewick x\n"
      "代理 https://ann:hunter2@proxy.example:8080 api_key: sk-live-999";
  Json row = workbench::CloudRow({{"status", "连接失败"}, {"detail", planted}}, "plain-key-0123456789");
  EXPECT_EQ(row["ok"], false);
  const std::string message = row["message"];
  for (const std::string secret : {"plain-key", "tok-123", "/home", "ann:", "hunter2", "sk-live"}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
  }
  EXPECT_EQ(workbench::CloudRow({{"status", "连接正常"}}, "")["message"], "连接正常");
  EXPECT_EQ(workbench::CloudRow(Json::object(), "")["message"], "未配置；不影响本地处理");
}

TEST(HealthHeadless, FiveRowsInOrderThenTheReportSavedWhereThePanelSays) {
  HeadlessSandbox sandbox;
  TempFolder generated, reports;
  platform::Settings(sandbox.config / "tidewick/settings.json").Set("TWRetouchSaveLocation", generated.path());
  // No report yet: nothing is asked and nothing answered.
  EXPECT_TRUE(RunPage(sandbox, {{{"action", "exportHealthReport"}}, PanelAnswer(reports / "r.txt")}).lines.empty());

  auto result = RunPage(sandbox, {{{"action", "workbenchHealth"}}, {{"action", "exportHealthReport"}},
                                  PanelAnswer(reports / "岚舟-诊断报告.txt")});
  const Json report = result.Payloads("window.Native.workbenchHealth").at(0);
  EXPECT_EQ(std::pair(report["version"], report["build"]), std::pair(Json("0.7.1"), Json("1")));
  EXPECT_EQ(report["rows"], (Json{{{"name", "Photoshop 连接"}, {"ok", false}, {"message", "未连接；不影响 App 独立筛片和本地风格处理"}},
                        {{"name", "生成保存位置"}, {"ok", true}, {"message", "保存位置可写（路径不写入报告）"}},
                        {{"name", "本地处理"}, {"ok", true}, {"message", "libvips 图像处理已载入；整组风格不依赖云端或生图模型"}},
                        {{"name", "本地生图模型（可选）"}, {"ok", 0},
                         {"message", "模型文件 0 / 4；GGUF 节点未配置；依赖未配置。这不代表已经完成真实推理。"}},
                        {{"name", "云端接口"}, {"ok", false}, {"message", "请先填写 GRS AI API 密钥"}}}));
  EXPECT_EQ(Names(generated.path()), std::vector<std::string>{}) << "the write check leaves nothing behind";
  EXPECT_EQ(result.Payloads("window.Native.status"), One("脱敏诊断报告已保存"));
  EXPECT_EQ(ParseJSON(ReadBytes(reports / "岚舟-诊断报告.txt")), report);

  // A file where the folder should be fails the check without writing.
  const std::string file = ColourPhoto(generated / "f.jpg", {1, 1, 1});
  platform::Settings(sandbox.config / "tidewick/settings.json").Set("TWRetouchSaveLocation", file);
  result = RunPage(sandbox, {{{"action", "workbenchHealth"}}});
  EXPECT_EQ(result.Payloads("window.Native.workbenchHealth").at(0)["rows"][1],
            (Json{{"name", "生成保存位置"}, {"ok", false}, {"message", "未设置、目录不可用或没有写入权限，请重新选择文件夹"}}));
}

}  // namespace
}  // namespace tw::testing
