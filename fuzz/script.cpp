// The setup script on arbitrary bytes: every pass is run over the input as a
// comment with a host that records nothing, and the line, field and text
// block readers are driven over it directly. Nothing may read or write
// outside its buffers (the sanitizers watch), texts stay zero-terminated
// within their capacities, and the state fields stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/script.h"
#include "app/sfx_state.h"
#include "common/memory.h"
#include "ui/dialog_state.h"
#include "check.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(16384)

namespace {

// A host that answers from the input instead of the system, so that both
// answers of the TempMode question and of the registry lookups are covered.
class FuzzHost : public ScriptHost {
public:
    explicit FuzzHost(uint8_t seed) : seed_(seed) {}
    bool ReadProgramFilesDir(char* out, size_t outSize) override {
        if (!(seed_ & 1))
            return false;
        CopyBounded(out, outSize, "C:\\Program Files");
        return true;
    }
    bool ReadSavedPath(const char* valueName, char* out, size_t outSize) override {
        CHECK(std::strlen(valueName) < kScriptPathSize);
        if (!(seed_ & 2))
            return false;
        CopyBounded(out, outSize, "D:\\Saved");
        return true;
    }
    void SetTitle(const char* text) override { CHECK(std::strlen(text) < kScriptTextSize); }
    void ShowDestination(const char* destination, const char* scriptPath) override {
        CHECK(std::strlen(destination) < kScriptPathSize);
        CHECK(std::strlen(scriptPath) < kScriptPathSize);
    }
    bool AskYesNo(const char* question, const char* title) override {
        CHECK(std::strlen(question) < kScriptTextSize);
        CHECK(std::strlen(title) < kScriptTextSize);
        return (seed_ & 4) != 0;
    }
    void LaunchProgram(const char* command, bool) override { CHECK(std::strlen(command) < kScriptTextSize); }
    void DeleteFiles(const char* value) override { CHECK(std::strlen(value) < kScriptTextSize); }
    void CreateShortcut(char (*fields)[kScriptTextSize]) override {
        for (int i = 0; i < kScriptFieldCount; ++i)
            CHECK(std::strlen(fields[i]) < kScriptTextSize);
    }

private:
    static void CopyBounded(char* out, size_t outSize, const char* text) {
        size_t n = std::strlen(text);
        if (n >= outSize)
            n = outSize - 1;
        std::memcpy(out, text, n);
        out[n] = 0;
    }
    uint8_t seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    if (size < 1)
        return 0;
    uint8_t seed = data[0];
    ++data;
    --size;

    // The comment as the module holds it: the bytes and a terminating zero.
    char* comment = static_cast<char*>(MemAlloc(size + 1));
    if (!comment)
        return 0;
    std::memcpy(comment, data, size);
    comment[size] = 0;

    // Readers on their own.
    static char keyword[kScriptTextSize], value[kScriptTextSize], field[kScriptTextSize];
    const char* pos = comment;
    bool given = false;
    int lines = 0;
    while ((pos = ReadScriptLine(pos, keyword, value, &given)) != nullptr) {
        CHECK(pos >= comment && pos <= comment + size);
        CHECK(std::strlen(keyword) < kScriptTextSize && std::strlen(value) < kScriptTextSize);
        const char* f = value;
        for (int i = 0; i < kScriptFieldCount; ++i) {
            f = SplitField(f, field);
            CHECK(std::strlen(field) < kScriptTextSize);
        }
        if (char* block = ReadTextBlock(pos)) {
            CHECK(std::strlen(block) < kTextBlockSize);
            MemFree(block);
        }
        if (++lines > 64)
            break;  // the block reader makes long inputs quadratic
    }

    // Every pass in the module's order, with the silent mode from the seed.
    ResetSfxState();
    SfxState& state = Sfx();
    state.silentMode = (seed >> 3) & 3;
    state.silentFromCommandLine = state.silentMode == 1 && (seed & 0x20);
    state.comment = comment;
    state.commentLength = static_cast<int32_t>(size);
    FuzzHost host(seed);
    static const int kPasses[] = {kPassEarly, kPassText, kPassLicense, kPassTempFolder,
                                  kPassPresetup, kPassDelete, kPassShortcut, kPassSetup};
    for (int pass : kPasses) {
        RunScriptPass(state, host, pass);
        CHECK(state.silentMode >= 0 && state.silentMode <= 9);
        CHECK(std::strlen(state.scriptPath) < kScriptPathSize);
        CHECK(!(Dialogs().overwriteAll && Dialogs().skipAll));
        if (state.licenseText)
            CHECK(std::strlen(state.licenseText) < kTextBlockSize);
    }
    ResetSfxState();  // releases the comment and the collected texts
    return 0;
}
