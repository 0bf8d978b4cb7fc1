#pragma once
// The title both pages give the group box around their list: the count of its files before the noun.
#include "../framework/Framework.h"

// "3 Files to Backup", or the noun alone below 1.
inline void SetCountTitle(CWnd& group, int count, const char* noun)
{
    CString title;
    if (count > 0) title.Format("%d %s", count, noun);
    else title = noun;
    group.SetWindowText(title);
}
