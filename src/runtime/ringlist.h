// Intrusive doubly linked lists in insertion order, held by a bare head pointer whose previous link
// is the tail: appending needs no tail pointer of its own, and the tail's next is null.
#pragma once

// The list operations for records linking through their Next and Previous members. Not thread-safe;
// the owner of the head serialises.
template <typename Node, Node* Node::*Next, Node* Node::*Previous> struct RingList {
    // Adds node at the tail.
    static void append(Node*& head, Node* node) {
        node->*Next = nullptr;
        if (!head) {
            node->*Previous = node;
            head = node;
            return;
        }
        Node* tail = head->*Previous;
        tail->*Next = node;
        node->*Previous = tail;
        head->*Previous = node;
    }

    // Adds node right before position, which must be in the list (as the new head when position
    // is the head).
    static void insertBefore(Node*& head, Node* position, Node* node) {
        Node* previous = position->*Previous;
        node->*Next = position;
        node->*Previous = previous; // the tail when position is the head
        if (position == head)
            head = node;
        else
            previous->*Next = node;
        position->*Previous = node;
    }

    // Adds node right after position, which must be in the list (as the new tail when position
    // is the tail).
    static void insertAfter(Node*& head, Node* position, Node* node) {
        Node* next = position->*Next;
        if (!next) {
            append(head, node);
            return;
        }
        node->*Next = next;
        node->*Previous = position;
        next->*Previous = node;
        position->*Next = node;
    }

    // Takes node, which must be in the list, out of it; its own links are cleared.
    static void unlink(Node*& head, Node* node) {
        Node* next = node->*Next;
        Node* previous = node->*Previous;
        if (node == head)
            head = next;
        else
            previous->*Next = next;
        if (next)
            next->*Previous = previous; // a new head's previous is still the tail
        else if (head)
            head->*Previous = previous; // the tail left
        node->*Next = nullptr;
        node->*Previous = nullptr;
    }
};
