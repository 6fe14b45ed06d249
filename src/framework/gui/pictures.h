// The window's pictures compiled into the program, the icon form "window1" that holds copies of
// the tree-row pictures, and the resource text that gives every window its look.
#pragma once

#include <gtk/gtk.h>

// The pictures by role.
enum class Picture : int {
    WindowIcon,      // 48x48, the main window's icon
    MasterServerRow, // 22x22, the master server's row in the server-and-screen tree
    ServerRow,       // 22x22, the other servers' rows
    ScreenRow,       // 22x22, screen rows
    LargeAdd,        // 20x20, the add button
    LargeDelete,     // 20x20, the delete button
    SmallAdd,        // 12x12, the add-screen buttons
    SmallDelete,     // 12x12, the delete-screen buttons
    Up,              // 12x12, the move-up buttons
    Down,            // 12x12, the move-down buttons
    Go,              // 12x12, the go-to-screen buttons
    LeftLogo,        // 156x55, the maker's word mark in the About head
    RightLogo,       // 123x55, the program's word mark in the About head
};

// The picture's GdkPixdata block and its length in bytes; it lives as long as the program.
const unsigned char* pictureData(Picture picture, size_t* length = nullptr);

// A new pixbuf over the picture's block; the pixels are not copied. The caller owns the
// reference.
GdkPixbuf* pictureNew(Picture picture);

// A new image widget with a pixbuf of its own over the picture.
GtkWidget* pictureImage(Picture picture);

// The toplevel "window1" holding vbox61 with image322 (screen row), image323 (master server
// row) and image332 (server row), each over its own copy of the picture; unshown, its widgets
// registered under their names. Nothing opens it.
GtkWidget* formCreateIconWindow();

// The resource text of every window (styles, their bindings and the stock-icon mapping), for
// the toolkit's parse-from-string before it starts.
const char* guiResourceText();
