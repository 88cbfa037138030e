// Least form of the automatic match window; see AutoMatchDlg.h.
#include "ui/entry/AutoMatchDlg.h"

#include "ui/lobby/ChannelDlg.h"

uint32_t g_autoMatchJoinValue = 0;

void CreateAutoMatchWindow() {
    if (IsChannelWindowOpen())
        ResetChannelState();
    else
        CreateChannelWindow();
}
