// Starting Setup and Presetup through the shell, and waiting for them.
#include "ui/late_library.h"

#include "app/launch.h"
#include "app/sfx_state.h"
#include "common/memory.h"
#include "common/messages.h"
#include "ui/module_ui.h"

namespace {

// Waits until the process has ended. The dialog is hidden meanwhile and its
// waiting messages are taken out of the queue unprocessed, so that nothing
// in it can act during the wait.
void WaitForProcess(HANDLE process, HWND dialog) {
    bool hidden = false;
    if (dialog && IsWindowVisible(dialog)) {
        ShowWindow(dialog, SW_HIDE);
        hidden = true;
    }
    if (process) {
        WaitForInputIdle(process, 2000);
        while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        }
    }
    if (hidden)
        ShowWindow(dialog, SW_SHOWNORMAL);
}

}  // namespace

void LaunchProgram(const char* command, bool wait) {
    SfxState& state = Sfx();
    // About 20 KiB: kept off the stack.
    LaunchPlan* plan = static_cast<LaunchPlan*>(MemAlloc(sizeof(LaunchPlan)));
    if (!plan)
        return;
    SystemNameLookup names;
    PlanLaunch(command, state.commandTail, wait, state.tempMode, names, *plan);
    if (!plan->start) {
        MemFree(plan);
        return;
    }

    SHELLEXECUTEINFOA info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;
    info.nShow = SW_SHOWNORMAL;
    info.lpFile = plan->parts.file;
    info.lpParameters = plan->parts.hasParameters ? plan->parts.parameters : nullptr;
    info.lpVerb = plan->installVerb ? "Install" : nullptr;
    auto execute = LateFunction<decltype(ShellExecuteExA)>(kShellLibrary, "ShellExecuteExA");
    if (!execute) {
        MemFree(plan);
        return;
    }
    if (!execute(&info)) {
        if (Dialogs().unattended) {
            // Nobody to read the shell's message: a log line says it.
            LogError(LoadMessage(MSG_CANNOT_OPEN), plan->retryFile);
            MemFree(plan);
            return;
        }
        // Once more as written, and now the shell may say what went wrong.
        info.fMask &= ~static_cast<ULONG>(SEE_MASK_FLAG_NO_UI);
        info.lpFile = plan->retryFile;
        if (!execute(&info)) {
            MemFree(plan);
            return;
        }
    }
    if (plan->waitForEnd)
        WaitForProcess(info.hProcess, static_cast<HWND>(Dialogs().mainDialog));
    if (info.hProcess)
        CloseHandle(info.hProcess);
    if (plan->sleepAfterMs)
        Sleep(plan->sleepAfterMs);
    MemFree(plan);
}
