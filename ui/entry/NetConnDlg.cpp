// Least form of the match-connection window; see NetConnDlg.h.
#include "ui/entry/NetConnDlg.h"

void CreateNetConnWindow() {}
