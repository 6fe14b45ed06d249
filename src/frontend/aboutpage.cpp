// The About page: the logos and the product information.
#include "frontend/aboutpage.h"

#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"
#include "framework/install.h"
#include "frontend/formparts.h"
#include "frontend/pageparts.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cstring>

namespace {

// The rows of the information table: caption and value widget.
constexpr struct {
    const char* caption;
    const char* text;
    const char* value;
} ROWS[] = {
    {"label70", "Version:", WIDGET_ABOUT_VERSION},
    {"label71", "Platform:", WIDGET_ABOUT_PLATFORM},
    {"label73", "Copyright:", WIDGET_ABOUT_COPYRIGHT},
    {"label74", "Manual:", WIDGET_ABOUT_MANUAL},
    {"label76", "Website:", WIDGET_ABOUT_HOMEPAGE},
    {"label75", "Support:", WIDGET_ABOUT_SUPPORT},
};

// Registers the picture's image under name. An xalign of 0 holds the left logo to the left edge of
// its share of the row, and 1 holds the right logo to the right edge. Both are centred vertically,
// with 5 pixels of padding on every side.
GtkWidget* logo(GtkWidget* top, const char* name, Picture picture, float xalign) {
    GtkWidget* image = formAdd(top, pictureImage(picture), name);
    gtk_misc_set_alignment(GTK_MISC(image), xalign, 0.5f);
    gtk_misc_set_padding(GTK_MISC(image), 5, 5);
    return image;
}

// The logos never scroll.
GtkWidget* head(GtkWidget* top) {
    GtkWidget* scrolled =
        formAdd(top, gtk_scrolled_window_new(nullptr, nullptr), "scrolledwindow16");
    // With both policies NEVER, the scrolled window asks for the logos' full size, so the head is
    // never cut down to scroll bars.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    GtkWidget* viewport = formAdd(top, gtk_viewport_new(nullptr, nullptr), WIDGET_ABOUT_HEAD);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    // The two logos sit side by side in this box, the left one first.
    GtkWidget* logos = formBox(top, "hbox69", false, 0);
    formPack(logos, logo(top, "image213", Picture::LeftLogo, 0), true);
    formPack(logos, logo(top, "image214", Picture::RightLogo, 1), true);
    gtk_container_add(GTK_CONTAINER(viewport), logos);
    return scrolled;
}

// The table scrolls once its text outgrows the page; its scroll bars are the toolkit's until
// the page is filled.
GtkWidget* information(GtkWidget* top) {
    GtkWidget* scrolled =
        formAdd(top, gtk_scrolled_window_new(nullptr, nullptr), WIDGET_ABOUT_SCROLLED_WINDOW);
    GtkWidget* viewport = formAdd(top, gtk_viewport_new(nullptr, nullptr), WIDGET_ABOUT_MAIN);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    // The table has one row for each entry of ROWS and two columns: the caption in column 0 and
    // the value in column 1.
    GtkWidget* table = formTable(top, "table7", G_N_ELEMENTS(ROWS), 2);
    gtk_container_set_border_width(GTK_CONTAINER(table), 10);
    gtk_container_add(GTK_CONTAINER(viewport), table);
    guint row = 0;
    for (const auto& r : ROWS) {
        // The caption is translated with tr when the table is built and right-aligned. It only
        // fills its column, while the value label takes the remaining width through FORM_GROW. No
        // row grows vertically.
        formAttach(table, formLabel(top, r.caption, tr(r.text), 1, 0.5f), 0, row, GTK_FILL,
                   GtkAttachOptions(0));
        formAttach(table, formValueLabel(top, r.value, 0, 0.5f), 1, row, FORM_GROW,
                   GtkAttachOptions(0));
        ++row;
    }
    return scrolled;
}

} // namespace

GtkWidget* formCreateAboutPage(GtkWidget* top) {
    GtkWidget* page = formBox(top, WIDGET_ABOUT_PAGE, true, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    formPack(page, head(top));
    formPack(page, information(top), true);
    return page;
}

void formFillAboutPage(GtkWidget* top) {
    // Builds one line from the program's name, its version and its revision, such as "NAME VERSION
    // (revision REV)", with the wording translated.
    guiSetValue(
        top, WIDGET_ABOUT_VERSION,
        tmpPrintf(tr("%s %s (revision %s)"), logProgramName(), versionString(), logRevision()));
    guiSetValue(top, WIDGET_ABOUT_PLATFORM, tmpPrintf(tr("%s %s"), sysOsName(), sysOsRelease()));
    // The caption says "Copyright:" already.
    const char* notice = copyrightLine();
    const char* word = "Copyright ";
    if (strncmp(notice, word, strlen(word)) == 0)
        notice += strlen(word);
    guiSetValue(top, WIDGET_ABOUT_COPYRIGHT, notice);
    guiSetValue(top, WIDGET_ABOUT_MANUAL, manualPath());
    guiSetValue(top, WIDGET_ABOUT_HOMEPAGE, tr("https://brannoxite.example/varnobeam/"));
    guiSetValue(top, WIDGET_ABOUT_SUPPORT, tr("support@brannoxite.example"));
    guiSetScrollPolicy(top, WIDGET_ABOUT_SCROLLED_WINDOW, 0);
}
