// The names the configuration window's widgets are registered under, shared by the builders,
// the window's logic and the page tests. The texts are the window's own and stay as they are;
// the containers that only lay a page out keep their literal names in their builder.
#pragma once

// The main window: its frame, the page notebook, the button box and the status bar.
inline constexpr char WIDGET_MAIN_WINDOW[] = "Main_Window";
// The page notebook: each new window connects its switch-page signal to frontendOnPageSwitch and
// keeps the handler id in its instance record.
inline constexpr char WIDGET_CONTROL_MENU[] = "Control_Menu";
inline constexpr char WIDGET_BUTTON_BOX[] = "Button_Box";
// Hide, Load, Save, Save As and Quit get their tooltips when a window is made, each with the
// program's log name filled into a translated text; Save and Save As share one text.
inline constexpr char WIDGET_HIDE_BUTTON[] = "Hide_Button";
inline constexpr char WIDGET_LOAD_BUTTON[] = "Load_Button";
inline constexpr char WIDGET_SAVE_BUTTON[] = "Save_Button";
inline constexpr char WIDGET_SAVE_AS_BUTTON[] = "Save_As_Button";
inline constexpr char WIDGET_QUIT_BUTTON[] = "Quit_Button";
// windowSetBusy hands this button to the start-up's WindowWait, and whether that wait was
// cancelled decides if windowSetBusy(0) returns 1.
inline constexpr char WIDGET_CANCEL_BUTTON[] = "Cancel_Button"; // shown only while a wait runs
// The status bar is registered in lower case, unlike the names around it, so any lookup must use
// this constant rather than a name built from the pattern.
inline constexpr char WIDGET_STATUS_MESSAGE[] = "message";

// The Navigation page: the neighbour lists with their go buttons and the screen menu.
inline constexpr char WIDGET_NAVIGATION_PAGE[] = "Navigation_Page";
// The Nav_Go buttons belong to the Navigation page and the Config_Go buttons to the Screen page;
// the two sets have different names and different handlers.
inline constexpr char WIDGET_NAV_GO_SCREEN_WEST[] = "Nav_Go_Screen_West";
inline constexpr char WIDGET_NAV_GO_SCREEN_EAST[] = "Nav_Go_Screen_East";
inline constexpr char WIDGET_NAVIGATION_SCREENS_NORTH[] = "Navigation_Screens_North";
inline constexpr char WIDGET_NAVIGATION_SCREENS_SOUTH[] = "Navigation_Screens_South";
inline constexpr char WIDGET_NAVIGATION_SCREENS_EAST[] = "Navigation_Screens_East";
inline constexpr char WIDGET_NAVIGATION_SCREENS_WEST[] = "Navigation_Screens_West";
inline constexpr char WIDGET_NAV_GO_SCREEN_NORTH[] = "Nav_Go_Screen_North";
// The screen menu has its switching handler, frontendOnNavigationMenuChanged, blocked while a
// window is filled so that filling it switches no screen, and it is given key release events when
// a window is made.
inline constexpr char WIDGET_NAVIGATION_MENU[] = "Navigation_Menu";
inline constexpr char WIDGET_NAV_GO_SCREEN_SOUTH[] = "Nav_Go_Screen_South";

// The Servers & Screens page: the tree of servers and screens with its buttons, and the notebook of
// the selected row's page.
inline constexpr char WIDGET_CONFIG_MENU_GROUP[] = "Config_Menu_Group";
// A menu tree is built on this widget when a window is made, with frontendOnMenuSelectionChanged
// as its selection handler; that handler is then called once directly so the shown page matches
// the first selection.
inline constexpr char WIDGET_CONFIGURATION_MENU[] = "Configuration_Menu";
// Their clicked signals go to frontendOnAddClicked and frontendOnDeleteClicked.
inline constexpr char WIDGET_ADD_BUTTON[] = "Add_Button";
inline constexpr char WIDGET_DELETE_BUTTON[] = "Delete_Button";
inline constexpr char WIDGET_SCREEN_PAGE[] = "Screen_Page";
inline constexpr char WIDGET_SERVER_PAGE[] = "Server_Page";

// The Screen page: the neighbour lists with their button rows, the start-up position, the warp hot
// key, the telepointer and the options.
inline constexpr char WIDGET_CONFIGURATION_SCREENS_NORTH[] = "Configuration_Screens_North";
inline constexpr char WIDGET_CONFIGURATION_SCREENS_EAST[] = "Configuration_Screens_East";
inline constexpr char WIDGET_CONFIGURATION_SCREENS_SOUTH[] = "Configuration_Screens_South";
inline constexpr char WIDGET_CONFIGURATION_SCREENS_WEST[] = "Configuration_Screens_West";
// The add button takes both clicked and a button press handler; the press handler returns FALSE so
// the press still reaches the button.
inline constexpr char WIDGET_ADD_SCREEN_NORTH[] = "Add_Screen_North";
inline constexpr char WIDGET_DELETE_SCREEN_NORTH[] = "Delete_Screen_North";
inline constexpr char WIDGET_MOVE_UP_SCREEN_NORTH[] = "Move_Up_Screen_North";
inline constexpr char WIDGET_MOVE_DOWN_SCREEN_NORTH[] = "Move_Down_Screen_North";
// These go buttons are distinct from the Nav_Go buttons above; each has its own frontendOnConfigGo
// handler.
inline constexpr char WIDGET_CONFIG_GO_SCREEN_NORTH[] = "Config_Go_Screen_North";
inline constexpr char WIDGET_ADD_SCREEN_EAST[] = "Add_Screen_East";
inline constexpr char WIDGET_DELETE_SCREEN_EAST[] = "Delete_Screen_East";
inline constexpr char WIDGET_MOVE_UP_SCREEN_EAST[] = "Move_Up_Screen_East";
inline constexpr char WIDGET_MOVE_DOWN_SCREEN_EAST[] = "Move_Down_Screen_East";
inline constexpr char WIDGET_CONFIG_GO_SCREEN_EAST[] = "Config_Go_Screen_East";
inline constexpr char WIDGET_ADD_SCREEN_SOUTH[] = "Add_Screen_South";
inline constexpr char WIDGET_DELETE_SCREEN_SOUTH[] = "Delete_Screen_South";
inline constexpr char WIDGET_MOVE_UP_SCREEN_SOUTH[] = "Move_Up_Screen_South";
inline constexpr char WIDGET_MOVE_DOWN_SCREEN_SOUTH[] = "Move_Down_Screen_South";
inline constexpr char WIDGET_CONFIG_GO_SCREEN_SOUTH[] = "Config_Go_Screen_South";
inline constexpr char WIDGET_ADD_SCREEN_WEST[] = "Add_Screen_West";
inline constexpr char WIDGET_DELETE_SCREEN_WEST[] = "Delete_Screen_West";
inline constexpr char WIDGET_MOVE_UP_SCREEN_WEST[] = "Move_Up_Screen_West";
inline constexpr char WIDGET_MOVE_DOWN_SCREEN_WEST[] = "Move_Down_Screen_West";
inline constexpr char WIDGET_CONFIG_GO_SCREEN_WEST[] = "Config_Go_Screen_West";
inline constexpr char WIDGET_SCREEN_GEOMETRY[] = "Screen_Geometry";
inline constexpr char WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME[] =
    "Current_Configuration_Screen_Name";
// The start-up position and the warp hot key below share the Specified, Group, Center, To, X and Y
// name endings, each with its own prefix.
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_GROUP[] = "Screen_Use_On_Startup_Group";
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED[] = "Screen_Use_On_Startup_Specified";
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_CENTER[] = "Screen_Use_On_Startup_Center";
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_TO[] = "Screen_Use_On_Startup_To";
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_X[] = "Screen_Use_On_Startup_X";
inline constexpr char WIDGET_SCREEN_USE_ON_STARTUP_Y[] = "Screen_Use_On_Startup_Y";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED[] = "Screen_Warp_Hotkey_Specified";
inline constexpr char WIDGET_WARP_HOTKEY_GROUP[] = "Warp_Hotkey_Group";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY[] = "Screen_Warp_Hotkey";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_CENTER[] = "Screen_Warp_Hotkey_Center";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_TO[] = "Screen_Warp_Hotkey_To";
// Only the warp hot key has a Positions widget; the start-up position has no counterpart.
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_POSITIONS[] = "Screen_Warp_Hotkey_Positions";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_X[] = "Screen_Warp_Hotkey_X";
inline constexpr char WIDGET_SCREEN_WARP_HOTKEY_Y[] = "Screen_Warp_Hotkey_Y";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_SETTINGS_GROUP[] =
    "Screen_Telepointer_Settings_Group";
inline constexpr char WIDGET_SCREEN_OPTION_TELEPOINTER_HINT[] = "Screen_Option_Telepointer_Hint";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_GROUP[] = "Screen_Telepointer_Group";
// The label, height, foreground and background switches are the ones whose toggled signals go to
// the frontendOnScreen...SpecifiedToggled stubs.
inline constexpr char WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED[] =
    "Screen_Telepointer_Label_Specified";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_LABEL[] = "Screen_Telepointer_Label";
// Its changed signal goes to frontendOnScreenLabelTypeChanged, not to frontendOnLabelTypeChanged,
// which serves the General page's Telepointer_Label_Type.
inline constexpr char WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE[] = "Screen_Telepointer_Label_Type";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT[] = "Screen_Telepointer_Label_Text";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED[] =
    "Screen_Telepointer_Height_Specified";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_HEIGHT[] = "Screen_Telepointer_Height";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED[] =
    "Screen_Telepointer_Foreground_Color_Specified";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR[] =
    "Screen_Telepointer_Foreground_Color";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED[] =
    "Screen_Telepointer_Background_Color_Specified";
inline constexpr char WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR[] =
    "Screen_Telepointer_Background_Color";
inline constexpr char WIDGET_SCREEN_OPTIONS[] = "Screen_Options";
inline constexpr char WIDGET_SCREEN_OPTION_HINT[] = "Screen_Option_Hint";

// The Server page: control, options and connection.
inline constexpr char WIDGET_SERVER_CONTROL_INPUT_MODE_HINT[] = "Server_Control_Input_Mode_Hint";
inline constexpr char WIDGET_INPUT_MODE_GROUP[] = "Input_Mode_Group";
inline constexpr char WIDGET_INPUT_MODE[] = "Input_Mode";
inline constexpr char WIDGET_INPUT_MODE_ON_ENTER[] = "Input_Mode_On_Enter";
inline constexpr char WIDGET_INPUT_MODE_ON_TELEPOINTER_CLICKED[] =
    "Input_Mode_On_Telepointer_Clicked";
inline constexpr char WIDGET_INPUT_PRIORITY[] = "Input_Priority";
inline constexpr char WIDGET_INPUT_RESERVED[] = "Input_Reserved";
inline constexpr char WIDGET_SERVER_CONTROL_INPUT_RESERVE_HINT[] =
    "Server_Control_Input_Reserve_Hint";
inline constexpr char WIDGET_SERVER_CONTROL_TELEPOINTER_MODE_HINT[] =
    "Server_Control_Telepointer_Mode_Hint";
inline constexpr char WIDGET_TELEPOINTER_MODE_GROUP[] = "Telepointer_Mode_Group";
inline constexpr char WIDGET_TELEPOINTER_MODE[] = "Telepointer_Mode";
inline constexpr char WIDGET_TELEPOINTER_MODE_ON_ENTER[] = "Telepointer_Mode_On_Enter";
inline constexpr char WIDGET_TELEPOINTER_MODE_ON_INPUT_LOST[] = "Telepointer_Mode_On_Input_Lost";
inline constexpr char WIDGET_TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST[] =
    "Telepointer_Mode_On_Enter_Or_Input_Lost";
inline constexpr char WIDGET_TELEPOINTER_PRIORITY[] = "Telepointer_Priority";
inline constexpr char WIDGET_TELEPOINTER_RESERVED[] = "Telepointer_Reserved";
inline constexpr char WIDGET_TELEPOINTER_MULTIPLE[] = "Telepointer_Multiple";
inline constexpr char WIDGET_SERVER_CONTROL[] = "Server_Control";
inline constexpr char WIDGET_SERVER_CONTROL_HINT[] = "Server_Control_Hint";
inline constexpr char WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE[] = "Display_Connect_Timeout_Value";
// This name and the other _VALUE_UNIT names join Value and Unit with no underscore, so the string
// differs from its constant's spelling; keep both as written.
inline constexpr char WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE_UNIT[] =
    "Display_Connect_Timeout_ValueUnit";
inline constexpr char WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE[] = "Display_Offline_Timeout_Value";
inline constexpr char WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE_UNIT[] =
    "Display_Offline_Timeout_ValueUnit";
// Motion sync, motion compression, screensaver sync and activate screensaver each have a
// Server_Option_..._Hint beside them; selection sync and common keyboard focus have none.
inline constexpr char WIDGET_OPTION_MOTION_SYNC[] = "Option_Motion_Sync";
inline constexpr char WIDGET_SERVER_OPTION_MOTION_SYNC_HINT[] = "Server_Option_Motion_Sync_Hint";
inline constexpr char WIDGET_OPTION_MOTION_COMPRESSION[] = "Option_Motion_Compression";
inline constexpr char WIDGET_SERVER_OPTION_MOTION_COMPRESSION_HINT[] =
    "Server_Option_Motion_Compression_Hint";
inline constexpr char WIDGET_OPTION_SELECTION_SYNC[] = "Option_Selection_Sync";
inline constexpr char WIDGET_OPTION_COMMON_KEYBOARD_FOCUS[] = "Option_Common_Keyboard_Focus";
inline constexpr char WIDGET_OPTION_SCREENSAVER_SYNC[] = "Option_Screensaver_Sync";
inline constexpr char WIDGET_SERVER_OPTION_SCREENSAVER_SYNC_HINT[] =
    "Server_Option_Screensaver_Sync_Hint";
inline constexpr char WIDGET_OPTION_ACTIVATE_SCREENSAVER[] = "Option_Activate_Screensaver";
inline constexpr char WIDGET_SERVER_OPTION_ACTIVATE_SCREENSAVER_HINT[] =
    "Server_Option_Activate_Screensaver_Hint";
inline constexpr char WIDGET_SERVER_OPTIONS[] = "Server_Options";
inline constexpr char WIDGET_SERVER_OPTION_HINT[] = "Server_Option_Hint";

// The General page: the default telepointer, the hot keys and the configuration-wide switches.
inline constexpr char WIDGET_GENERAL_PAGE[] = "General_Page";
// The General page's telepointer widgets carry no Screen_ prefix; the Screen page's widgets of the
// same kind begin with Screen_Telepointer_, so the two sets never share a name.
inline constexpr char WIDGET_TELEPOINTER_HEIGHT[] = "Telepointer_Height";
inline constexpr char WIDGET_TELEPOINTER_LABEL_TYPE[] = "Telepointer_Label_Type";
inline constexpr char WIDGET_TELEPOINTER_LABEL_TEXT[] = "Telepointer_Label_Text";
inline constexpr char WIDGET_TELEPOINTER_FOREGROUND_COLOR[] = "Telepointer_Foreground_Color";
inline constexpr char WIDGET_TELEPOINTER_BACKGROUND_COLOR[] = "Telepointer_Background_Color";
inline constexpr char WIDGET_GUI_HOTKEY_SPECIFIED[] = "GUI_Hotkey_Specified";
inline constexpr char WIDGET_GUI_HOTKEY[] = "GUI_Hotkey";
inline constexpr char WIDGET_EXIT_HOTKEY_SPECIFIED[] = "Exit_Hotkey_Specified";
inline constexpr char WIDGET_EXIT_HOTKEY[] = "Exit_Hotkey";
inline constexpr char WIDGET_LOG_DESTINATION[] = "Log_Destination";
// The log file button keeps a generic name; it shows only a picture, gets the tooltip Choose a log
// file when a window is made, and its clicked signal goes to frontendOnLogFileClicked.
inline constexpr char WIDGET_LOG_FILE_BUTTON[] = "button85";
inline constexpr char WIDGET_INPUT_FEEDBACK[] = "Input_Feedback";
inline constexpr char WIDGET_SHOW_GUI_ON_STARTUP[] = "Show_GUI_On_Startup";
// The cross delay and cross knocking settings share one layout: an Enabled switch, a group, a
// timeout value with its unit and a mode.
inline constexpr char WIDGET_CROSS_DELAY_ENABLED[] = "Cross_Delay_Enabled";
inline constexpr char WIDGET_CROSS_DELAY_GROUP[] = "Cross_Delay_Group";
inline constexpr char WIDGET_CROSS_DELAY_TIMEOUT_VALUE[] = "Cross_Delay_Timeout_Value";
inline constexpr char WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT[] = "Cross_Delay_Timeout_ValueUnit";
inline constexpr char WIDGET_CROSS_DELAY_MODE[] = "Cross_Delay_Mode";
inline constexpr char WIDGET_CROSS_KNOCKING_ENABLED[] = "Cross_Knocking_Enabled";
inline constexpr char WIDGET_CROSS_KNOCKING_GROUP[] = "Cross_Knocking_Group";
inline constexpr char WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE[] = "Cross_Knocking_Timeout_Value";
inline constexpr char WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE_UNIT[] =
    "Cross_Knocking_Timeout_ValueUnit";
inline constexpr char WIDGET_CROSS_KNOCKING_MODE[] = "Cross_Knocking_Mode";

// The About page.
inline constexpr char WIDGET_ABOUT_PAGE[] = "About_Page";
// formFillAboutPage fills the About page each time a window is made.
inline constexpr char WIDGET_ABOUT_HEAD[] = "About_Head";
inline constexpr char WIDGET_ABOUT_SCROLLED_WINDOW[] = "About_Scrolled_Window";
inline constexpr char WIDGET_ABOUT_MAIN[] = "About_Main";
inline constexpr char WIDGET_ABOUT_VERSION[] = "About_Version";
inline constexpr char WIDGET_ABOUT_PLATFORM[] = "About_Platform";
inline constexpr char WIDGET_ABOUT_COPYRIGHT[] = "About_Copyright";
inline constexpr char WIDGET_ABOUT_MANUAL[] = "About_Manual";
inline constexpr char WIDGET_ABOUT_HOMEPAGE[] = "About_Homepage";
inline constexpr char WIDGET_ABOUT_SUPPORT[] = "About_Support";

// The add-server dialog; its form is registered under its add button's name.
inline constexpr char WIDGET_ADD_DISPLAY_NAME[] = "Add_Display_Name";
inline constexpr char WIDGET_NUMBER_OF_SCREENS_MODE[] = "Number_Of_Screens_Mode";
inline constexpr char WIDGET_SPECIFY_MANUALLY[] = "Specify_Manually";
inline constexpr char WIDGET_NUMBER_OF_SCREENS[] = "Number_Of_Screens";
inline constexpr char WIDGET_NEW_DISPLAY_NAME[] = "New_Display_Name";
inline constexpr char WIDGET_DISPLAY_NAME_SYNTAX_STATE[] = "Display_Name_Syntax_State";
inline constexpr char WIDGET_ADD_NEW_DISPLAY_NAME[] = "Add_New_Display_Name";
// The dialog's cancel button also keeps a generic name, unlike its add button.
inline constexpr char WIDGET_ADD_SERVER_CANCEL[] = "button128";
