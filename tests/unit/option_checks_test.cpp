// The submit command's checks and warnings that need no agent: text options
// as UTF-8, the product a job file's extension names and the warning when
// the chosen one does not fit, and the lines about --machines and
// --product-version.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/products.hpp"
#include "quillbarrow/cli/submit/option_text.hpp"

namespace quillbarrow::cli {
namespace {

TEST(OptionText, TheFirstTextOptionThatIsNotUtf8IsNamed) {
  const std::string bad = "take\xff";
  struct Case {
    // A pointer to member lets one loop set each text option in turn.
    std::optional<std::string> SubmitArgs::*option;
    const char* name;
  };
  for (const Case& c : {Case{&SubmitArgs::product, "--product"},
                        Case{&SubmitArgs::product_version, "--product-version"},
                        Case{&SubmitArgs::machine_type, "--machine-type"},
                        Case{&SubmitArgs::submission_name, "--submission-name"},
                        Case{&SubmitArgs::credits_budget_action, "--credits-budget-action"},
                        Case{&SubmitArgs::unreal_args, "--unreal-args"},
                        Case{&SubmitArgs::download_path, "--download-path"},
                        Case{&SubmitArgs::output_path, "--output-path"}}) {
    SubmitArgs args;
    // A valid multibyte submission name stays in every case, so the check is shown to object only
    // to bytes that are not UTF-8, not to non-ASCII text.
    args.submission_name = "caf\xc3\xa9";
    args.*c.option = bad;
    // The result is the option's command-line spelling, which the message function embeds as is.
    EXPECT_EQ(option_not_utf8(args), c.name);
    EXPECT_EQ(messages::option_not_utf8(c.name),
              std::string("Error: the value of ") + c.name + " is not UTF-8 text.");
  }
  SubmitArgs fine;
  fine.submission_name = "caf\xc3\xa9";
  // An empty value counts as valid UTF-8.
  fine.unreal_args = "";
  EXPECT_EQ(option_not_utf8(fine), std::nullopt);
  SubmitArgs two;
  two.download_path = bad;
  two.submission_name = bad;
  // Both options are bad, and --submission-name is reported, so the check takes the options in a
  // fixed order with it ahead of --download-path.
  EXPECT_EQ(option_not_utf8(two), "--submission-name");
}

TEST(ProductForJobFile, TheExtensionNamesAProduct) {
  struct Case {
    const char* name;
    std::optional<std::string_view> product;
  };
  // The extension is matched without regard to case, and only the last one counts
  // ("shot.vrscene.bak" names nothing). A name that is only an extension or has no dot names
  // nothing, and an extension with no product also gives nullopt.
  for (const Case& c : {Case{"shot.vrscene", "vray"}, Case{"SHOT.VRScene", "vray"},
                        Case{"game.uproject", "unreal"}, Case{"md.sh", std::nullopt},
                        Case{".vrscene", std::nullopt}, Case{"vrscene", std::nullopt},
                        Case{"shot.vrscene.bak", std::nullopt}})
    EXPECT_EQ(product_for_job_file(c.name), c.product) << c.name;
}

TEST(ProductForJobFile, AProductThatDoesNotFitTheExtensionIsWarnedAbout) {
  struct Case {
    const char* product;
    const char* name;
    std::optional<std::string> warning;
  };
  // There is no warning when the extension fits (also in other case) or when neither side claims a
  // particular extension (amber with md.sh, namd with run). If the extension names another
  // product, the warning names that product; if the product has its own extension and the file's
  // names none, the warning says which one the product takes.
  for (const Case& c :
       {Case{"vray", "shot.vrscene", std::nullopt}, Case{"unreal", "Game.UPROJECT", std::nullopt},
        Case{"amber", "md.sh", std::nullopt}, Case{"namd", "run", std::nullopt},
        Case{"vray", "game.uproject",
             "warning: game.uproject does not look like a job file for vray (its extension "
             ".uproject names unreal)."},
        Case{"amber", "shot.vrscene",
             "warning: shot.vrscene does not look like a job file for amber (its extension "
             ".vrscene names vray)."},
        Case{"vray", "md.sh",
             "warning: md.sh does not look like a job file for vray (vray takes .vrscene "
             "files)."},
        Case{"unreal", "shot.vrscene",
             "warning: shot.vrscene does not look like a job file for unreal (its extension "
             ".vrscene names vray)."}})
    EXPECT_EQ(product_misfit(c.product, c.name), c.warning) << c.product << " " << c.name;
}

TEST(SubmitWarnings, MachinesOutsideTheQuestionsRange) {
  // The warning gives the value, the question's bounds and that the value is sent unchanged.
  EXPECT_EQ(messages::machines_out_of_range(50, 10),
            "warning: --machines 50 is outside the range the machine count question allows "
            "(0 to 10); it is sent as given.");
}

TEST(SubmitWarnings, TheVersionsThereAreTenAtMost) {
  std::vector<std::string> versions;
  // There are 35 versions, more than the ten the message lists.
  for (int i = 1; i <= 35; ++i) versions.push_back(std::to_string(i) + ".0");
  EXPECT_EQ(messages::versions_offered("vray", {"5.1", "6.0"}), "Versions of vray: 5.1, 6.0");
  EXPECT_EQ(messages::versions_offered("vray", std::vector<std::string>(versions.begin(),
                                                                        versions.begin() + 10)),
            "Versions of vray: 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0");
  // Only the first ten are listed and the rest are counted, 35 - 10 = 25; exactly ten, as above,
  // gives no tail.
  EXPECT_EQ(messages::versions_offered("vray", versions),
            "Versions of vray: 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0 and 25 more");
}

}  // namespace
}  // namespace quillbarrow::cli
