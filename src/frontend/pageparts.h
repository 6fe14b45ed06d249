// The pieces the pages of the configuration window are built from: boxes, tables and alignments
// registered on the top-level window, plain labels and buttons, text combo boxes, the section
// layout (a heading row above an indented body) and the handler connections by widget name.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>

#include "framework/gui/pictures.h"

// Fills its cell and takes a share of the table's extra space.
inline constexpr GtkAttachOptions FORM_GROW = GtkAttachOptions(GTK_EXPAND | GTK_FILL);

// A horizontal or vertical box, not homogeneous, registered (and shown unless hidden).
GtkWidget* formBox(GtkWidget* top, const char* name, bool vertical, int spacing,
                   bool hidden = false);
// Packs child at the end of box; an expanding child fills its share too.
void formPack(GtkWidget* box, GtkWidget* child, bool expand = false);
// An alignment, registered and shown.
GtkWidget* formAlignment(GtkWidget* top, const char* name, float xalign, float yalign, float xscale,
                         float yscale);
// A table that is not homogeneous, with row spacing 5 and column spacing 7.
GtkWidget* formTable(GtkWidget* top, const char* name, guint rows, guint columns);
// Attaches child to the cell (column, row), spanning columns cells to the right.
void formAttach(GtkWidget* table, GtkWidget* child, guint column, guint row,
                GtkAttachOptions xoptions, GtkAttachOptions yoptions, guint columns = 1);

// A label of text placed at xalign and yalign in its space.
GtkWidget* formLabel(GtkWidget* top, const char* name, const char* text, float xalign = 0.5f,
                     float yalign = 0.5f);
// A label whose text the window code sets: the placeholder, selectable and able to take the
// focus, so that the user can copy it but not edit it.
GtkWidget* formValueLabel(GtkWidget* top, const char* name, float xalign, float yalign);
// A check button labelled text, whose '_' marks the key that toggles it with Alt.
GtkWidget* formCheckButton(GtkWidget* top, const char* name, const char* text);
// A radio button with a label; the first of a new group (and so active) when member is null,
// else in member's group.
GtkWidget* formRadioButton(GtkWidget* top, const char* name, const char* text, GtkWidget* member);
// A text combo box holding items in order, none of them active.
GtkWidget* formTextCombo(GtkWidget* top, const char* name,
                         std::initializer_list<const char*> items);
GtkWidget* formEntry(GtkWidget* top, const char* name);
// A colour button holding the toolkit's default colour.
GtkWidget* formColourButton(GtkWidget* top, const char* name);
// A plain button holding one picture in the image imageName.
GtkWidget* formPictureButton(GtkWidget* top, const char* name, Picture picture,
                             const char* imageName);
// A horizontal separator.
GtkWidget* formSeparator(GtkWidget* top, const char* name);

// Appends page to notebook with a tab label tabName of text, whose '_' marks the key that brings
// the page up with Alt.
void formNotebookPage(GtkWidget* top, GtkWidget* notebook, GtkWidget* page, const char* tabName,
                      const char* text);

// The heading row of a section: heading (a label, or a box of a label and its hint mark) at its
// natural width, the separator taking the rest.
GtkWidget* formHeadingRow(GtkWidget* top, const char* name, GtkWidget* heading,
                          const char* separatorName);
// The indented body of a section: an alignment filling its space with a left margin of 15
// pixels, holding content.
GtkWidget* formSectionBody(GtkWidget* top, const char* name, GtkWidget* content);
// A section packed into page: the heading row (label with text, separator) and the body holding
// content.
void formSection(GtkWidget* top, GtkWidget* page, const char* row, const char* label,
                 const char* text, const char* separator, const char* body, GtkWidget* content);

// Connects handler to signal of the named widget without data.
void formConnect(GtkWidget* top, const char* name, const char* signal, GCallback handler);
// Makes the dependent widget sensitive exactly while the named toggle is active.
void formConnectSensitive(GtkWidget* top, const char* toggleName, const char* dependentName);
