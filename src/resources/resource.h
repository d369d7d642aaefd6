/* Resource names and identifiers of the self-extracting module, shared by
   the resource script (voksfx.rc) and the code, so that every dialog and
   control is named once. Only preprocessor definitions: the resource
   compiler reads this file too. OK (1) and Cancel (2) are the system's IDOK
   and IDCANCEL. */
#ifndef VOK_RESOURCES_RESOURCE_H
#define VOK_RESOURCES_RESOURCE_H

/* Icon group and the picture on the left of the start and licence dialogs. */
#define IDI_MODULE 100
#define IDB_PICTURE 101

/* Dialogs. The names also key their texts in a translation catalog; a
   dialog resource named RTL (never part of this script) switches every
   dialog to right-to-left layout. */
#define IDD_START "STARTDLG"
#define IDD_LICENSE "LICENSEDLG"
#define IDD_REPLACE "REPLACEFILEDLG"
#define IDD_RENAME "RENAMEDLG"
#define IDD_PASSWORD "GETPASSWORD1"
#define IDD_NEXT_VOLUME "ASKNEXTVOL"
#define IDD_RTL "RTL"

/* STARTDLG */
#define IDC_DESTINATION 101 /* combo box with the destination folder */
#define IDC_BROWSE 102
#define IDC_TEXT_AREA 103   /* the start text, later the message log */
#define IDC_PROGRESS 104
#define IDC_PICTURE 105

/* LICENSEDLG */
#define IDC_LICENSE_TEXT 101
#define IDC_LICENSE_PICTURE 102

/* REPLACEFILEDLG */
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_ICON_OLD 102
#define IDC_REPLACE_ICON_NEW 103
#define IDC_REPLACE_SIZE_OLD 104
#define IDC_REPLACE_SIZE_NEW 105
#define IDC_REPLACE_TIME_OLD 106
#define IDC_REPLACE_TIME_NEW 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_ALL 111
#define IDC_REPLACE_NO_ALL 112
#define IDC_REPLACE_CANCEL 113

/* RENAMEDLG */
#define IDC_RENAME_FROM 101 /* read-only: the present name */
#define IDC_RENAME_TO 102

/* GETPASSWORD1 */
#define IDC_PASSWORD 101
#define IDC_PASSWORD_NAME 102 /* the encrypted item */
#define IDC_PASSWORD_NOTE 103 /* "Wrong password" when asked again */

/* ASKNEXTVOL */
#define IDC_VOLUME_NAME 101
#define IDC_VOLUME_BROWSE 102

#endif
