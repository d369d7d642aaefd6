// The module's own manifest, read back from the built module, against the
// one `vok sfx --elevation` writes: the same common-controls dependency,
// supported Windows versions and DPI awareness, so that a program keeps
// them whether or not its author asks for an elevation level. Only the
// elevation request is the author's: the module carries none, so the
// system's own judgement of an installer applies until the author decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/pe_resources.h"
#include "cli/sfx_resources.h"
#include "sfx_test_util.h"
#include "support/support.h"

namespace {

// The manifest `vok sfx` writes for a level, without its elevation request.
std::string WithoutTrustInfo(std::string xml) {
    const size_t begin = xml.find("  <trustInfo");
    const std::string endTag = "</trustInfo>\n";
    const size_t end = xml.find(endTag);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return "";
    return xml.erase(begin, end + endTag.size() - begin);
}

TEST(SfxModuleManifest, SameAsTheToolWritesWithoutElevation) {
    const std::string module = ModuleExecutable();
    if (module.empty()) GTEST_SKIP() << "the Windows module is not built (set VOK_MODULE or build win32)";
    const ResourceTable table = ReadResources(ReadWholeFile(module));
    const Resource* manifest = table.Find(ResourceId::Number(kResManifest), ResourceId::Number(kManifestResource));
    ASSERT_NE(manifest, nullptr);
    const std::string own(manifest->data.begin(), manifest->data.end());
    EXPECT_EQ(own.find("trustInfo"), std::string::npos) << own;
    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
        const std::string written = BuildManifest(level);
        ASSERT_NE(written.find(std::string("level=\"") + level + "\""), std::string::npos) << written;
        EXPECT_EQ(own, WithoutTrustInfo(written)) << level;
    }
    for (const char* part : {">true</dpiAware>", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
        EXPECT_NE(own.find(part), std::string::npos) << part << "\n" << own;
}

}  // namespace
