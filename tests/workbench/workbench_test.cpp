// The workbench's tools: project archives and backups, relinking, the health report and redaction, and
// the whole-set style; the runs through the headless program with the panels a person would answer.
#include "ai/base64.hpp"
#include "base/files.hpp"
#include "library/imaging/decoding.hpp"
#include "platform/settings.hpp"
#include "support/headless_process.hpp"
#include "support/shoot_files.hpp"
#include "workbench/health_report.hpp"
#include "workbench/project_archive.hpp"
#include "workbench/redaction.hpp"
#include "workbench/style_algorithm.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vips/vips8>

#include <array>
#include <filesystem>

namespace tw::testing {
namespace {

// The next panel answered with OK and this path, or cancelled.
Json PanelAnswer(const std::string& path) { return {{"@panel", {{"paths", {path}}}}}; }
const Json kCancelPanel = {{"@panel", nullptr}};
// What Payloads() gives for one callback: braces alone may read as a list of several values.
std::vector<Json> One(Json payload) { return std::vector<Json>(1, std::move(payload)); }

HeadlessResult RunPage(const HeadlessSandbox& sandbox, const std::vector<Json>& lines) {
  HeadlessResult result = RunHeadless(lines, sandbox.Options());
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  return result;
}

// A picture of one sRGB colour (0…255 per channel), and the same written as a JPEG at path (returned).
vips::VImage ColourImage(std::array<double, 3> rgb, int width, int height) {
  imaging::EnsureVipsStarted();
  return (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) +
          std::vector<double>(rgb.begin(), rgb.end()))
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string ColourPhoto(const std::string& path, std::array<double, 3> rgb, int width = 600, int height = 400) {
  EXPECT_FALSE(WriteFileAtomically(path, imaging::EncodeJPEG(ColourImage(rgb, width, height), 0.95).value()));
  return path;
}

// Blocks (inotify, not polling) until a file ending in `suffix` exists in a folder directly below `parent`.
void WaitForFileInSubfolder(const std::string& parent, const std::string& suffix) {
  const int events = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(events, parent.c_str(), IN_CREATE);
  pollfd ready{events, POLLIN, 0};
  for (;;) {
    // Watch first, then look: nothing made in between goes unseen.
    for (const auto& folder : std::filesystem::directory_iterator(parent)) {
      inotify_add_watch(events, folder.path().c_str(), IN_CREATE | IN_MOVED_TO);
      for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
        if (file.path().string().ends_with(suffix)) return (void)close(events);
      }
    }
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "nothing ending in " << suffix << " appeared below " << parent;
    char buffer[4096];
    (void)!read(events, buffer, sizeof buffer);
  }
}

using workbench::TWProjectClean;
const std::string kProjectFile = "current-project.json";

Json Nested(int levels, Json inner) {
  for (int i = 0; i < levels; ++i) inner = Json{{"n", inner}};
  return inner;
}

TEST(ProjectClean, DepthAndLengthAreBoundedSecretsAddressesAndImagesGoAtAnyDepthOtherValuesStay) {
  Json photo = {{"id", "A"}, {"thumbnail", "file:///t.jpg"}, {"PREVIEW", 3}, {"previewDataURL", "x"},
                {"note", "data:image/png;base64,AAAA"}, {"label", "Data:kept"}, {"rating", 4}};
  Json state = {{"photos", {photo}}, {"settings", Nested(5, {{"apiKey", "sk-1"}, {"Token", "t"}, {"baseURL", "u"},
                                                             {"Authorization", "b"}, {"api_key", 1},
                                                             {"password", "p"}, {"Secret", "s"}, {"keep", true}})}};
  Json cleaned = TWProjectClean({{"format", "tidewick-project"}, {"state", state}, {"token", "T"}});
  EXPECT_EQ(cleaned, (Json{{"format", "tidewick-project"},
                           {"state", {{"photos", {{{"id", "A"}, {"note", ""}, {"label", "Data:kept"}, {"rating", 4}}}},
                                      {"settings", Nested(5, {{"keep", true}})}}}}));
  EXPECT_EQ(TWProjectClean(Nested(19, 1)), Nested(19, nullptr)) << "a value 19 levels below the top is null";
  EXPECT_EQ(TWProjectClean(Nested(18, 1)), Nested(18, 1));
  EXPECT_EQ(TWProjectClean(Json(std::vector<int>(25000, 7))).size(), 20000u);
}

TEST(ProjectArchiveFile, SavingAndReadingAreBoundedInSizeAndNesting) {
  Json big = {{"format", "tidewick-project"}, {"state", {{"notes", std::string(21 << 20, 'x')}}}};
  EXPECT_EQ(workbench::ArchiveForSaving(big).error, "项目档案超过 20 MB，请缩小项目");
  EXPECT_EQ(workbench::ArchiveForSaving({{"format", "tidewick-project"}, {"state", {{"n", "\xff"}}}}).error,
            "项目档案超过 20 MB，请缩小项目")
      << "text that is not UTF-8 cannot be written";
  TempFolder folder;
  WriteBytes(folder / "big.tideproject", big.dump());
  EXPECT_EQ(workbench::ReadProjectArchive(folder / "big.tideproject").status, "档案超过 20 MB，当前项目未改变");
  WriteBytes(folder / "deep.tideproject", R"({"format":"tidewick-project","state":{"a":)" + std::string(300, '[') +
                                              std::string(300, ']') + "}}");
  EXPECT_EQ(workbench::ReadProjectArchive(folder / "deep.tideproject").status, "不是支持的项目档案，当前项目未改变");
  WriteBytes(folder / "ok.tideproject", R"({"format":"tidewick-project","state":{"photos":[]},"version":3})");
  EXPECT_EQ(workbench::ReadProjectArchive("ok.tideproject").status, "不是支持的项目档案，当前项目未改变")
      << "a relative path is never read";
  EXPECT_EQ(workbench::ReadProjectArchive(folder / "ok.tideproject").archive->at("version"), 3);
}

TEST(ProjectArchiveHeadless, SavedArchiveIsCleanedAndPrettyWhereThePanelSays) {
  HeadlessSandbox sandbox;
  TempFolder target;
  const std::string file = target / "拍摄项目.tideproject";
  Json archive = {{"format", "tidewick-project"}, {"version", 2},
                  {"state", {{"photos", {{{"id", "A"}, {"thumbnail", "data:x"}, {"apiKey", "sk-secret"}}}}}}};
  auto result = RunPage(sandbox, {{{"action", "exportProjectArchive"}, {"archive", archive}}, PanelAnswer(file)});
  EXPECT_EQ(result.Payloads("window.Native.projectArchiveSaved"), One({{"ok", true}}));
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(ParseJSON(bytes), (Json{{"format", "tidewick-project"}, {"version", 2},
                                    {"state", {{"photos", {{{"id", "A"}}}}}}}));
  EXPECT_NE(bytes.find("\n  \"format\""), std::string::npos) << "pretty-printed";

  archive["format"] = "other";
  result = RunPage(sandbox, {{{"action", "exportProjectArchive"}, {"archive", archive}}});
  EXPECT_EQ(result.Payloads("window.Native.projectArchiveSaved"), One({{"error", "项目格式无效，没有保存"}}));
  archive["format"] = "tidewick-project";
  result = RunPage(sandbox, {{{"action", "exportProjectArchive"}, {"archive", archive}}, kCancelPanel});
  EXPECT_EQ(result.Payloads("window.Native.projectArchiveSaved"), One({{"cancelled", true}}));
}

TEST(ProjectArchiveHeadless, OpeningBacksUpTheCurrentProjectAndAnythingElseLeavesItAlone) {
  HeadlessSandbox sandbox;
  TempFolder elsewhere;
  ASSERT_EQ(RunPage(sandbox, {{{"action", "saveState"}, {"state", {{"photos", {{{"id", "OLD"}}}}}}}}).lines.size(), 0u);
  const std::string before = ReadBytes(sandbox.support / kProjectFile);
  WriteBytes(elsewhere / "other.json", R"({"format": "something-else", "state": {}})");
  auto refused = RunPage(sandbox, {{{"action", "openProjectArchive"}}, PanelAnswer(elsewhere / "other.json")});
  EXPECT_EQ(refused.Payloads("window.Native.status"), One("不是支持的项目档案，当前项目未改变"));
  EXPECT_TRUE(refused.Payloads("window.Native.projectArchiveLoaded").empty());
  auto cancelled = RunPage(sandbox, {{{"action", "openProjectArchive"}}, kCancelPanel});
  EXPECT_EQ(cancelled.Payloads("window.Native.projectArchiveLoaded"), One({{"cancelled", true}}));
  EXPECT_FALSE(PathExists(sandbox.support / "ProjectRecords")) << "no backup for what did not open";
  // A good archive when no backup can be made: no switch either.
  WriteBytes(sandbox.support / "ProjectRecords", "a file where the backups' folder belongs");
  WriteBytes(elsewhere / "copy.json", R"({"photos": [{"id": "NEW", "preview": "p", "path": "/p/a.jpg"}]})");
  auto unsaved = RunPage(sandbox, {{{"action", "openProjectArchive"}}, PanelAnswer(elsewhere / "copy.json")});
  EXPECT_EQ(unsaved.Payloads("window.Native.status"), One("当前项目备份失败，已取消切换，原项目保持不变"));
  EXPECT_TRUE(unsaved.Payloads("window.Native.projectArchiveLoaded").empty());
  EXPECT_EQ(ReadBytes(sandbox.support / kProjectFile), before);
  std::filesystem::remove(sandbox.support / "ProjectRecords");

  auto result = RunPage(sandbox, {{{"action", "openProjectArchive"}}, PanelAnswer(elsewhere / "copy.json")});
  const Json state = {{"photos", {{{"id", "NEW"}, {"path", "/p/a.jpg"}}}}};
  EXPECT_EQ(result.Payloads("window.Native.projectArchiveLoaded"),
            One({{"archive", {{"format", "tidewick-project"}, {"version", 1}, {"state", state}}}}));
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.support / "ProjectRecords")) {
    backups.push_back(ReadBytes(entry.path()));
  }
  EXPECT_EQ(backups, std::vector<std::string>{before});
  EXPECT_EQ(ReadBytes(sandbox.support / kProjectFile), state.dump(2));
}

TEST(ProjectArchiveHeadless, BackupsAreListedNewestFirstAndOneOpensOnlyByItsOwnName) {
  HeadlessSandbox sandbox;
  const std::string records = sandbox.support / "ProjectRecords";
  std::filesystem::create_directories(records);
  WriteBytes(records + "/A.json", R"({"format": "tidewick-page-state", "photos": [{"id": "1"}, {"id": "2"}]})");
  WriteBytes(records + "/B.json", "not a project");
  WriteBytes(records + "/.hidden.json", R"({"photos": []})");
  WriteBytes(records + "/notes.txt", "x");
  std::filesystem::create_directory(records + "/folder.json");
  std::filesystem::last_write_time(records + "/A.json", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  const Json backups =
      RunPage(sandbox, {{{"action", "listProjectBackups"}}}).Payloads("window.Native.projectBackups").at(0)["backups"];
  EXPECT_EQ(std::pair(backups[0]["name"], backups[1]["name"]), std::pair(Json("B.json"), Json("A.json")));
  EXPECT_EQ(backups.size(), 2u);

  ASSERT_EQ(RunPage(sandbox, {{{"action", "saveState"}, {"state", {{"photos", Json::array()}}}}}).lines.size(), 0u);
  const std::string current = ReadBytes(sandbox.support / kProjectFile);
  for (const Json& name : {Json("../current-project.json"), Json(".hidden.json"), Json("folder.json"), Json(7),
                           Json("missing.json")}) {
    auto refused = RunPage(sandbox, {{{"action", "openProjectBackup"}, {"name", name}}});
    EXPECT_EQ(refused.Payloads("window.Native.status"), One("找不到这份备份，当前项目未改变")) << name;
  }
  EXPECT_EQ(RunPage(sandbox, {{{"action", "openProjectBackup"}, {"name", "B.json"}}}).Payloads("window.Native.status"),
            One("不是支持的项目档案，当前项目未改变"));
  EXPECT_EQ(ReadBytes(sandbox.support / kProjectFile), current);
}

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
  EXPECT_EQ(TWRedact("token = abc,rest;x"), "token=[已隐藏],rest;x");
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
  EXPECT_EQ(workbench::CloudRow({{"status", "连接失败"}, {"detail", planted}}, "plain-key-0123456789"),
            (Json{{"name", "云端接口"}, {"ok", false},
                  {"message", "连接失败 key=[密钥已隐藏] Authorization=[已隐藏] [已隐藏] [本地路径已隐藏]\n"
                              "代理 https://[凭据已隐藏]@proxy.example:8080 api_key=[已隐藏]"}}));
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
  EXPECT_EQ(report["rows"], (Json{{{"name", "Photoshop 连接"}, {"ok", false}, {"message", "未连接；不影响 App 独立筛片和本地风格处理"}},
                        {{"name", "生成保存位置"}, {"ok", true}, {"message", "保存位置可写（路径不写入报告）"}},
                        {{"name", "本地处理"}, {"ok", true}, {"message", "libvips 图像处理已载入；整组风格不依赖云端或生图模型"}},
                        {{"name", "本地生图模型（可选）"}, {"ok", 0},
                         {"message", "模型文件 0 / 4；GGUF 节点未配置；依赖未配置。这不代表已经完成真实推理。"}},
                        {{"name", "云端接口"}, {"ok", false}, {"message", "请先填写 GRS AI API 密钥"}}}));
  EXPECT_EQ(Names(generated.path()), std::vector<std::string>{}) << "the write check leaves nothing behind";
  EXPECT_EQ(result.Payloads("window.Native.status"), One("脱敏诊断报告已保存"));
  EXPECT_EQ(ParseJSON(ReadBytes(reports / "岚舟-诊断报告.txt")), report);

  const std::string file = ColourPhoto(generated / "f.jpg", {1, 1, 1});
  platform::Settings(sandbox.config / "tidewick/settings.json").Set("TWRetouchSaveLocation", file);
  result = RunPage(sandbox, {{{"action", "workbenchHealth"}}});
  EXPECT_EQ(result.Payloads("window.Native.workbenchHealth").at(0)["rows"][1],
            (Json{{"name", "生成保存位置"}, {"ok", false}, {"message", "未设置、目录不可用或没有写入权限，请重新选择文件夹"}}));
}

using workbench::ColorProfile;
using workbench::StyleValues;
using workbench::TWStyleValues;

Json Options(double strength, bool preserveColors = false) {
  return {{"strength", strength}, {"preserveColors", preserveColors}};
}

void ExpectValues(const std::optional<StyleValues>& v, double exposure, double r, double g, double b, double s) {
  ASSERT_TRUE(v.has_value());
  const double got[] = {v->exposure, v->r, v->g, v->b, v->saturation}, expected[] = {exposure, r, g, b, s};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
}

vips::VImage Colour(std::array<double, 3> rgb) { return ColourImage(rgb, 64, 48); }

std::array<double, 3> Means(const vips::VImage& image) {
  return {image.extract_band(0).avg(), image.extract_band(1).avg(), image.extract_band(2).avg()};
}

TEST(StyleValues, StrengthScalesClampedCorrectionsAndOutOfRangeGivesNone) {
  const ColorProfile grey{0.5, 0.5, 0.5, 0.5, 0.3};
  const ColorProfile redder{0.75, 0.5, 0.5, 0.5, 0.3};  // a red share 1.5 times the photo's
  ExpectValues(TWStyleValues(grey, redder, Options(100)), 0, 1.2, 1, 1, 1);
  ExpectValues(TWStyleValues(grey, redder, Options(50)), 0, 1.1, 1, 1, 1);
  ExpectValues(TWStyleValues(grey, ColorProfile{0.25, 0.25, 0.25, 0.25, 0.3}, Options(100)), -0.7, 1, 1, 1, 1);
  // Colours are kept when the options do not say otherwise.
  ExpectValues(TWStyleValues(grey, redder, {{"strength", 100}}), 0, 1, 1, 1, 1);
  const ColorProfile nearlyGrey{0.5, 0.5, 0.5, 0.5, 0.04};
  ExpectValues(TWStyleValues(nearlyGrey, nearlyGrey, Options(100)), 0, 1, 1, 1, 0.8);
  EXPECT_FALSE(TWStyleValues(grey, redder, Options(100.5)) || TWStyleValues(grey, redder, Options(-1)) ||
               TWStyleValues(std::nullopt, redder, Options(50)));

  const std::vector<ColorProfile> extremes = {{0, 0, 0, 0, 0}, {1, 0, 0, 0.2126, 1}, {0, 0, 1, 0.0722, 1},
                                              {1, 1, 1, 1, 0}, {0.02, 0.9, 0.1, 0.65, 0.97}};
  for (const ColorProfile& photo : extremes) {
    for (const ColorProfile& reference : extremes) {
      for (double strength : {25.0, 100.0}) {
        const double s = strength / 100;
        auto v = TWStyleValues(photo, reference, Options(strength));
        ASSERT_TRUE(v.has_value());
        EXPECT_LE(std::abs(v->exposure), 0.7 * s + 1e-12);
        for (double gain : {v->r, v->g, v->b, v->saturation}) EXPECT_LE(std::abs(gain - 1), 0.2 * s + 1e-12);
      }
    }
  }
}

TEST(StyledImage, ProfilesOfMidtonesOnlyAndAWarmReferenceWarms) {
  EXPECT_FALSE(workbench::TWColorProfile(Colour({255, 255, 255})) || workbench::TWColorProfile(Colour({0, 0, 0})) ||
               workbench::TWColorProfile(std::nullopt));
  auto warm = workbench::TWColorProfile(Colour({200, 150, 100}));
  ASSERT_TRUE(warm.has_value());
  EXPECT_NEAR(warm->r, 200 / 255.0, 1e-9);
  EXPECT_NEAR(warm->saturation, 0.5, 1e-9);
  EXPECT_NEAR(warm->luma, (0.2126 * 200 + 0.7152 * 150 + 0.0722 * 100) / 255, 1e-9);

  // Brightening shows in the headless preview below.
  const vips::VImage neutral = Colour({128, 128, 128});
  auto warmer = workbench::TWStyledImage(neutral, TWStyleValues(workbench::TWColorProfile(neutral), warm, Options(100)));
  ASSERT_TRUE(warmer.has_value());
  const auto means = Means(*warmer);
  EXPECT_GT(means[0], means[1] + 5);
  EXPECT_GT(means[1], means[2] + 5);
}

class StyleHeadless : public ::testing::Test {
 protected:
  // count photos of one dark colour named IMG_<n>.jpg, and a bright warm reference beside them.
  Json Photos(int count, int width = 600, int height = 400) {
    Json photos = Json::array();
    for (int i = 1; i <= count; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      photos.push_back({{"path", ColourPhoto(shoot / name, {60, 60, 70}, width, height)}});
    }
    ColourPhoto(reference, {220, 170, 120});
    return photos;
  }
  Json Preview(const std::string& token, const Json& photos) {
    return {{"action", "previewProjectStyle"}, {"token", token}, {"reference", {{"path", reference}}},
            {"photos", photos}, {"options", Options(80)}};
  }
  // The one folder a run made below `exports`, and its record.
  std::pair<std::string, Json> Run() {
    std::vector<std::string> runs = Names(exports.path());
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs.at(0).starts_with("整组风格-") && runs.at(0).size() == std::string("整组风格-").size() + 36);
    std::string folder = exports / runs.at(0);
    return {folder, ParseJSON(ReadBytes(folder + "/处理记录.json")).value_or(Json())};
  }

  HeadlessSandbox sandbox;
  TempFolder shoot, exports;
  const std::string reference = shoot / "reference.jpg";
};

TEST_F(StyleHeadless, PreviewPairsThenNumberedFullSizeCopiesWithTheirRecordAndTheSourcesUntouched) {
  Json photos = Photos(4);
  photos[1]["name"] = "Second";
  const FolderSnapshot sources(shoot.path());
  HeadlessSession session(sandbox.Options());
  session.Send(Preview("T", photos));
  Json preview = session.WaitFor("window.Native.projectStylePreview").value_or(Json());
  EXPECT_EQ(std::pair(preview["token"], preview["total"]), std::pair(Json("T"), Json(4)));
  ASSERT_EQ(preview["previews"].size(), 3u);
  EXPECT_EQ(preview["previews"][1]["name"], "Second");
  auto decoded = [](const Json& url) {
    return Means(vips::VImage::new_from_buffer(ai::Base64DecodeIgnoringUnknown(url.get<std::string>().substr(23)), ""));
  };
  EXPECT_GT(decoded(preview["previews"][0]["after"])[0], decoded(preview["previews"][0]["before"])[0] + 10);

  // The panel's answer goes first: the program may show the panel before a later line arrives.
  session.Send(PanelAnswer(exports.path()));
  session.Send({{"action", "exportProjectStyle"}, {"token", "T"}});
  EXPECT_EQ(session.WaitFor("window.Native.projectStyleComplete"),
            (Json{{"token", "T"}, {"message", "已另存 4 张 JPEG 副本。原片不变。参数记录已保存。"}}));
  session.Send({{"action", "exportProjectStyle"}, {"token", "T"}});
  EXPECT_EQ(session.WaitFor("window.Native.projectStyleComplete"),
            (Json{{"token", "T"}, {"error", "样片预览已失效，请重新预览"}}));
  EXPECT_EQ(session.Finish().exitStatus, 0);

  auto [folder, record] = Run();
  EXPECT_EQ(imaging::ImagePixelSize(folder + "/0004-IMG_4-风格.jpg"), std::make_pair(600L, 400L));
  ASSERT_EQ(record["files"].size(), 4u);
  EXPECT_TRUE(record["files"][1]["values"]["exposure"] > 0.5 && record["files"][1]["values"]["r"] > 1) << record["files"][1];
  EXPECT_EQ(record["files"][1]["source"], shoot / "IMG_2.jpg");
  record.erase("files");
  EXPECT_EQ(record, (Json{{"format", "tidewick-style-run"}, {"version", 1}, {"options", Options(80)}, {"completed", 4},
                          {"total", 4}, {"stopped", 0}, {"error", ""}}));
  EXPECT_EQ(sources.Changes(), std::vector<std::string>{});
}

TEST_F(StyleHeadless, RequestsOutsideTheRulesAreRefusedWithTheirTexts) {
  Json photos = Photos(2);
  Json many = Json::array();
  for (int i = 0; i < 257; ++i) many.push_back(photos[0]);
  Json gifReference = Preview("T2", photos);
  gifReference["reference"]["path"] = shoot / "reference.gif";
  auto result = RunPage(sandbox, {Preview("", photos), Preview("T1", many), gifReference,
                                  Preview("T3", Json::array({photos[0], {{"path", "IMG_2.jpg"}}})),
                                  Preview("A", photos),
                                  Preview("B", photos), {{"action", "exportProjectStyle"}, {"token", "A"}},
                                  {{"action", "exportProjectStyle"}, {"token", 7}}});
  auto previews = result.Payloads("window.Native.projectStylePreview");
  ASSERT_EQ(previews.size(), 5u);
  previews[4] = {{"token", previews[4]["token"]}, {"total", previews[4]["total"]}};
  EXPECT_EQ(previews, (std::vector<Json>{{{"token", "T1"}, {"error", "请选择参考图和 1–256 张待处理照片"}},
                                         {{"token", "T2"}, {"error", "请选择参考图和 1–256 张待处理照片"}},
                                         {{"token", "T3"}, {"error", "照片路径无效"}},
                                         {{"token", "B"}, {"error", "上一项本地处理正在完成或停止，请稍后重新预览"}},
                                         {{"token", "A"}, {"total", 2}}}));
  EXPECT_EQ(result.Payloads("window.Native.projectStyleComplete"),
            (std::vector<Json>{{{"token", "A"}, {"error", "样片预览已失效，请重新预览"}},
                               {{"token", 7}, {"error", "样片预览已失效，请重新预览"}}}));
}

TEST_F(StyleHeadless, ACancelInTheMiddleStopsTheRunReportsNothingAndTheRecordSaysHowFarItGot) {
  const Json photos = Photos(16, 3000, 2000);
  HeadlessSession session(sandbox.Options());
  session.Send(Preview("T", photos));
  ASSERT_EQ(session.WaitFor("window.Native.projectStylePreview").value_or(Json())["total"], 16);
  session.Send(PanelAnswer(exports.path()));
  session.Send({{"action", "exportProjectStyle"}, {"token", "T"}});
  WaitForFileInSubfolder(exports.path(), "-风格.jpg");
  session.Send({{"action", "cancelProjectStyle"}});
  session.Send({{"action", "exportProjectStyle"}, {"token", "T"}});
  EXPECT_EQ(session.WaitFor("window.Native.projectStyleComplete"),
            (Json{{"token", "T"}, {"error", "样片预览已失效，请重新预览"}}));
  HeadlessResult result = session.Finish();
  EXPECT_EQ(result.Payloads("window.Native.projectStyleComplete").size(), 1u) << "the cancelled run reports nothing";

  auto [folder, record] = Run();
  const size_t completed = record["completed"];
  EXPECT_EQ(record["stopped"], 1);
  EXPECT_TRUE(completed >= 1 && completed < 16) << completed;
  EXPECT_EQ(std::pair(record["files"].size(), Names(folder).size()), std::pair(completed, completed + 1));
}

}  // namespace
}  // namespace tw::testing
