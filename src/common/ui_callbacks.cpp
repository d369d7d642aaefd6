/*
 * Gives the callbacks default bodies that answer as a silent front end would. It also keeps the
 * slot holding the current implementation: Ui reads it and SetUi swaps it, putting back the static
 * silent instance for null so that Ui never dereferences null.
 */
#include "common/ui_callbacks.h"

#include "common/run_state.h"

UiCallbacks::~UiCallbacks() = default;

void UiCallbacks::OnArchiveLine(const char*) {}

bool UiCallbacks::OnFileStart(const char*, bool) { return RunIsNormal(); }

void UiCallbacks::OnEntrySelected(const char*, const WideChar*) {}

void UiCallbacks::OnProgress(uint64_t, uint64_t) {}

ReplaceAnswer UiCallbacks::AskReplace(char*, uint32_t, uint64_t) { return kReplaceNo; }

bool UiCallbacks::AskNextVolume(char*) { return false; }

bool UiCallbacks::AskPassword(const char*, char* password) {
    if (password != nullptr) password[0] = 0;
    return false;
}

bool UiCallbacks::RetryPassword(const char*) { return false; }

namespace {
SilentUi silentUi;
UiCallbacks* currentUi = &silentUi;
}  // namespace

UiCallbacks& Ui() { return *currentUi; }

UiCallbacks* SetUi(UiCallbacks* ui) {
    UiCallbacks* previous = currentUi;
    currentUi = ui ? ui : &silentUi;
    return previous;
}
