// The About page: the logos and the product information.
#include "frontend/aboutpage.h"

#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"
#include "framework/install.h"
#include "frontend/formparts.h"
#include "frontend/pageparts.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

namespace {

// The rows of the information table: caption and value widget.
constexpr struct {
    const char* caption;
    const char* text;
    const char* value;
} ROWS[] = {
    {"label70", "Version:", "About_Version"},     {"label71", "Platform:", "About_Platform"},
    {"label73", "Copyright:", "About_Copyright"}, {"label74", "Manual:", "About_Manual"},
    {"label76", "Website:", "About_Homepage"},    {"label75", "Support:", "About_Support"},
};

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
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    GtkWidget* viewport = formAdd(top, gtk_viewport_new(nullptr, nullptr), "About_Head");
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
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
        formAdd(top, gtk_scrolled_window_new(nullptr, nullptr), "About_Scrolled_Window");
    GtkWidget* viewport = formAdd(top, gtk_viewport_new(nullptr, nullptr), "About_Main");
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    GtkWidget* table = formTable(top, "table7", G_N_ELEMENTS(ROWS), 2);
    gtk_container_set_border_width(GTK_CONTAINER(table), 10);
    gtk_container_add(GTK_CONTAINER(viewport), table);
    guint row = 0;
    for (const auto& r : ROWS) {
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
    GtkWidget* page = formBox(top, "About_Page", true, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    formPack(page, head(top));
    formPack(page, information(top), true);
    return page;
}

void formFillAboutPage(GtkWidget* top) {
    guiSetValue(
        top, "About_Version",
        tmpPrintf(tr("%s %s (revision %s)"), logProgramName(), versionString(), logRevision()));
    guiSetValue(top, "About_Platform", tmpPrintf(tr("%s %s"), sysOsName(), sysOsRelease()));
    guiSetValue(top, "About_Copyright", copyrightLine());
    guiSetValue(top, "About_Manual", manualPath());
    guiSetValue(top, "About_Homepage", tr("https://brannoxite.example/varnobeam/"));
    guiSetValue(top, "About_Support", tr("support@brannoxite.example"));
    guiSetScrollPolicy(top, "About_Scrolled_Window", 0);
}
