#pragma once
// A folder picker: the old-style file dialog on the program's own template, which shows only the
// folder and drive lists, with the fixed file name "noclose" planted in its hidden name field.
#include "../framework/Framework.h"

class CSelectDirDlg : public CFileDialog {
public:
    CSelectDirDlg(const char* title, CWnd* parent, const char* initialDir);
    ~CSelectDirDlg() override = default;

protected:
    BOOL OnInitDialog() override;
};

// The folder of a path the picker returned: everything up to and including its last backslash.
CString FolderOfPickedPath(const CString& pickedPath);
