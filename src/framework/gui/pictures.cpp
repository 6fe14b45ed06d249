// The pictures as pixbufs and image widgets over the generated GdkPixdata blocks, and the icon
// form "window1".
#include "framework/gui/pictures.h"

#include "framework/gui/picturedata.h"
#include "framework/gui/widgets.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"

namespace {

const PictureBlock& block(Picture picture) {
    int index = static_cast<int>(picture);
    if (index < 0 || index >= pictureCount) {
        LOG_PROBLEM("UNE");
        index = static_cast<int>(Picture::WindowIcon);
    }
    return pictureBlocks[index];
}

// A pixbuf over the block's pixels in place; the block is bounded by its own length.
GdkPixbuf* pixbufOver(const PictureBlock& b) {
    GError* error = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_inline(static_cast<gint>(b.length), b.data, FALSE, &error);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!pixbuf) {
        LOG_ERROR("%s", error ? error->message : "UNE");
        g_clear_error(&error);
    }
    return pixbuf;
}

GtkWidget* imageOver(const PictureBlock& b) {
    GdkPixbuf* pixbuf = pixbufOver(b);
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    if (pixbuf)
        g_object_unref(pixbuf);
    return image;
}

} // namespace

const unsigned char* pictureData(Picture picture, size_t* length) {
    const PictureBlock& b = block(picture);
    if (length)
        *length = b.length;
    return b.data;
}

GdkPixbuf* pictureNew(Picture picture) {
    return pixbufOver(block(picture));
}

GtkWidget* pictureImage(Picture picture) {
    return imageOver(block(picture));
}

GtkWidget* formCreateIconWindow() {
    GtkWidget* window1 = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window1), tr("window1"));
    guiRegisterWidget(window1, window1, "window1");

    GtkWidget* vbox61 = gtk_vbox_new(FALSE, 0);
    gtk_widget_show(vbox61);
    gtk_container_add(GTK_CONTAINER(window1), vbox61);
    guiRegisterWidget(window1, vbox61, "vbox61");

    // The copies in the order screen row, master server row, server row.
    const char* names[3] = {"image322", "image323", "image332"};
    for (int i = 0; i < 3; ++i) {
        GtkWidget* image = imageOver(iconFormBlocks[i]);
        gtk_widget_show(image);
        gtk_box_pack_start(GTK_BOX(vbox61), image, TRUE, TRUE, 0);
        guiRegisterWidget(window1, image, names[i]);
    }
    return window1;
}
