// The resource text: the dark grey look of every window, the styles' bindings and the stock
// images by icon name. Parsed once before the toolkit starts.
#include "framework/gui/pictures.h"

namespace {

// Widget paths outrank classes, so "mainWindow" and "highlight" hold beside "default".
constexpr char resourceText[] = R"rc(# Resource text of the configuration window.
#
# One dark grey theme for every window of every display: plain colours without background
# pictures, dark blue for selections and the current item, white text on the dark fields.
# The stock images are taken by name from the icon theme in force; the theme itself is chosen
# by the installation's environment, not here.
#
# Styles:   "default"      every widget
#           "mainWindow"   the main window itself
#           "highlight"    widgets named "highlightWidget" and one or two characters more
#           "bnxnotebook"  notebooks: the tabs that are not current in dark blue
#
# A binding by widget path outranks one by class, so the main window and the highlighted
# widgets keep their styles beside the class binding that reaches every widget.
#

style "default"
{
    xthickness = 2
    ythickness = 2

    # Scroll bars: one stepper at each end.
    GtkScrollbar::has_secondary_backward_stepper = 0
    GtkScrollbar::has_secondary_forward_stepper = 0
    GtkScrollbar::trough_border = 1
    GtkScrollbar::slider_width = 14
    GtkScrollbar::stepper_size = 14
    GtkScrollbar::min_slider_length = 20

    # The text cursor, visible on the dark fields.
    GtkWidget::cursor_color = "#ffffff"
    GtkWidget::secondary_cursor_color = "#003366"

    # A thin frame around the default button.
    GtkButton::default_border = { 1, 1, 1, 1 }
    GtkButton::default_outside_border = { 1, 1, 1, 1 }

#    font_name = "Sans 9"
#    GtkRange::stepper_spacing = 0
#    GtkCheckButton::indicator_size = 12
#    GtkEntry::inner_border = { 2, 2, 2, 2 }
#    GtkTreeView::horizontal_separator = 4

    # Plain colours only.
    bg_pixmap[NORMAL] = "<none>"
    bg_pixmap[INSENSITIVE] = "<none>"
    bg_pixmap[ACTIVE] = "<none>"
    bg_pixmap[SELECTED] = "<none>"
    bg_pixmap[PRELIGHT] = "<none>"

    bg[NORMAL] = "#505050"
    bg[INSENSITIVE] = "#454545"
    bg[ACTIVE] = "#303030"
    bg[SELECTED] = "#003366"
    bg[PRELIGHT] = "#003366"

    fg[NORMAL] = "#ebebeb"
    fg[INSENSITIVE] = "#757575"
    fg[ACTIVE] = "#ebebeb"
    fg[SELECTED] = "#ffffff"
    fg[PRELIGHT] = "#ffffff"

    base[NORMAL] = "#505050"
    base[INSENSITIVE] = "#454545"
    base[ACTIVE] = "#003366"
    base[SELECTED] = "#003366"
    base[PRELIGHT] = "#003366"

    text[NORMAL] = "#ffffff"
    text[INSENSITIVE] = "#757575"
    text[ACTIVE] = "#ffffff"
    text[SELECTED] = "#ffffff"
    text[PRELIGHT] = "#ffffff"

    # Stock images by icon name; those that point one way have a name for each direction.
    stock["gtk-add"] = { { @"gtk-add" } }
    stock["gtk-apply"] = { { @"gtk-apply" } }
    stock["gtk-bold"] = { { @"gtk-bold" } }
    stock["gtk-cancel"] = { { @"gtk-cancel" } }
    stock["gtk-cdrom"] = { { @"gtk-cdrom" } }
    stock["gtk-clear"] = { { @"gtk-clear" } }
    stock["gtk-close"] = { { @"gtk-close" } }
    stock["gtk-color-picker"] = { { @"gtk-color-picker" } }
    stock["gtk-convert"] = { { @"gtk-convert" } }
    stock["gtk-copy"] = { { @"gtk-copy" } }
    stock["gtk-cut"] = { { @"gtk-cut" } }
    stock["gtk-delete"] = { { @"gtk-delete" } }
    stock["gtk-dialog-authentication"] = { { @"gtk-dialog-authentication" } }
    stock["gtk-dialog-error"] = { { @"gtk-dialog-error" } }
    stock["gtk-dialog-info"] = { { @"gtk-dialog-info" } }
    stock["gtk-dialog-question"] = { { @"gtk-dialog-question" } }
    stock["gtk-dialog-warning"] = { { @"gtk-dialog-warning" } }
    stock["gtk-directory"] = { { @"gtk-directory" } }
    stock["gtk-dnd"] = { { @"gtk-dnd" } }
    stock["gtk-dnd-multiple"] = { { @"gtk-dnd-multiple" } }
    stock["gtk-execute"] = { { @"gtk-execute" } }
    stock["gtk-file"] = { { @"gtk-file" } }
    stock["gtk-find"] = { { @"gtk-find" } }
    stock["gtk-find-and-replace"] = { { @"gtk-find-and-replace" } }
    stock["gtk-floppy"] = { { @"gtk-floppy" } }
    stock["gtk-go-back"] = { { @"gtk-go-back-ltr", LTR }, { @"gtk-go-back-rtl", RTL } }
    stock["gtk-go-down"] = { { @"gtk-go-down" } }
    stock["gtk-go-forward"] = { { @"gtk-go-forward-ltr", LTR }, { @"gtk-go-forward-rtl", RTL } }
    stock["gtk-go-up"] = { { @"gtk-go-up" } }
    stock["gtk-goto-bottom"] = { { @"gtk-goto-bottom" } }
    stock["gtk-goto-first"] = { { @"gtk-goto-first-ltr", LTR }, { @"gtk-goto-first-rtl", RTL } }
    stock["gtk-goto-last"] = { { @"gtk-goto-last-ltr", LTR }, { @"gtk-goto-last-rtl", RTL } }
    stock["gtk-goto-top"] = { { @"gtk-goto-top" } }
    stock["gtk-harddisk"] = { { @"gtk-harddisk" } }
    stock["gtk-help"] = { { @"gtk-help" } }
    stock["gtk-home"] = { { @"gtk-home" } }
    stock["gtk-indent"] = { { @"gtk-indent" } }
    stock["gtk-index"] = { { @"gtk-index" } }
    stock["gtk-italic"] = { { @"gtk-italic" } }
    stock["gtk-jump-to"] = { { @"gtk-jump-to-ltr", LTR }, { @"gtk-jump-to-rtl", RTL } }
    stock["gtk-justify-center"] = { { @"gtk-justify-center" } }
    stock["gtk-justify-fill"] = { { @"gtk-justify-fill" } }
    stock["gtk-justify-left"] = { { @"gtk-justify-left" } }
    stock["gtk-justify-right"] = { { @"gtk-justify-right" } }
    stock["gtk-missing-image"] = { { @"gtk-missing-image" } }
    stock["gtk-network"] = { { @"gtk-network" } }
    stock["gtk-new"] = { { @"gtk-new" } }
    stock["gtk-no"] = { { @"gtk-no" } }
    stock["gtk-ok"] = { { @"gtk-ok" } }
    stock["gtk-open"] = { { @"gtk-open" } }
    stock["gtk-paste"] = { { @"gtk-paste" } }
    stock["gtk-preferences"] = { { @"gtk-preferences" } }
    stock["gtk-print"] = { { @"gtk-print" } }
    stock["gtk-print-preview"] = { { @"gtk-print-preview" } }
    stock["gtk-properties"] = { { @"gtk-properties" } }
    stock["gtk-quit"] = { { @"gtk-quit" } }
    stock["gtk-redo"] = { { @"gtk-redo-ltr", LTR }, { @"gtk-redo-rtl", RTL } }
    stock["gtk-refresh"] = { { @"gtk-refresh" } }
    stock["gtk-remove"] = { { @"gtk-remove" } }
    stock["gtk-revert-to-saved"] = { { @"gtk-revert-to-saved-ltr", LTR }, { @"gtk-revert-to-saved-rtl", RTL } }
    stock["gtk-save"] = { { @"gtk-save" } }
    stock["gtk-save-as"] = { { @"gtk-save-as" } }
    stock["gtk-select-color"] = { { @"gtk-select-color" } }
    stock["gtk-select-font"] = { { @"gtk-select-font" } }
    stock["gtk-sort-ascending"] = { { @"gtk-sort-ascending" } }
    stock["gtk-sort-descending"] = { { @"gtk-sort-descending" } }
    stock["gtk-spell-check"] = { { @"gtk-spell-check" } }
    stock["gtk-stop"] = { { @"gtk-stop" } }
    stock["gtk-strikethrough"] = { { @"gtk-strikethrough" } }
    stock["gtk-undelete"] = { { @"gtk-undelete-ltr", LTR }, { @"gtk-undelete-rtl", RTL } }
    stock["gtk-underline"] = { { @"gtk-underline" } }
    stock["gtk-undo"] = { { @"gtk-undo-ltr", LTR }, { @"gtk-undo-rtl", RTL } }
    stock["gtk-unindent"] = { { @"gtk-unindent" } }
    stock["gtk-yes"] = { { @"gtk-yes" } }
    stock["gtk-zoom-100"] = { { @"gtk-zoom-100" } }
    stock["gtk-zoom-fit"] = { { @"gtk-zoom-fit" } }
    stock["gtk-zoom-in"] = { { @"gtk-zoom-in" } }
    stock["gtk-zoom-out"] = { { @"gtk-zoom-out" } }
}

style "mainWindow" = "default"
{
    bg[NORMAL] = "#505050"
}

style "highlight" = "default"
{
    bg[NORMAL] = "#606060"
    bg[INSENSITIVE] = "#606060"
}

style "bnxnotebook" = "default"
{
    bg[ACTIVE] = "#003366"
}

widget "Main_Window" style "mainWindow"
widget "Main_Window.*.highlightWidget?" style "highlight"
widget "Main_Window.*.highlightWidget??" style "highlight"
#widget_class "*<GtkMenuItem>*" style "menuitem"
class "GtkObject" style "default"
class "GtkNotebook" style "bnxnotebook"
)rc";

} // namespace

// The text lives in a static array, so the returned pointer stays valid for the whole process and
// must never be freed or written through. guiPrepare passes it to gtk_rc_parse_string once, after
// gtk_disable_setlocale and before the arguments are read. The styles and stock bindings are
// therefore registered before toolkitStart, which guiOpenForm calls for the first form, opens any
// display or builds any window.
const char* guiResourceText() {
    // The array decays to a pointer to its first character. The raw string literal keeps the
    // quotes, braces and "#" comment lines of the resource text exactly as written. The array's
    // closing null character is where the parser's string ends.
    return resourceText;
}
