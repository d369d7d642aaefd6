/*
 * Owns the process's single DialogState and resets it, wiping the password before zeroing.
 */
#include "ui/dialog_state.h"

#include <cstring>

#include "crypto/secure_zero.h"

namespace {
DialogState g_dialogs;
}

DialogState& Dialogs() {
    return g_dialogs;
}

void ResetDialogState() {
    SecureZero(g_dialogs.password, sizeof(g_dialogs.password));
    std::memset(&g_dialogs, 0, sizeof(g_dialogs));
}
