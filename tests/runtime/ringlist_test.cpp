// Insertion before and after an entry of a ring list, checked on the whole shape of the list:
// the order both ways, the head's link to the tail and the tail's null next.
#include "runtime/ringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Node {
    Node* next = nullptr;
    Node* previous = nullptr;
    char name = '?';
};

using Ring = RingList<Node, &Node::next, &Node::previous>;

// The names from the head forwards; "" for an empty list. Fails the test when a backward link
// does not mirror the forward one or the head does not know the tail.
std::string shape(Node* head) {
    std::string forwards;
    Node* last = nullptr;
    for (Node* node = head; node != nullptr; node = node->next) {
        if (node != head) {
            EXPECT_EQ(node->previous, last) << "back link of " << node->name;
        }
        forwards += node->name;
        last = node;
    }
    if (head != nullptr) {
        EXPECT_EQ(head->previous, last) << "the head's previous is not the tail";
    }
    return forwards;
}

enum class Where { BEFORE, AFTER };

struct InsertCase {
    const char* start; // names appended in order
    char position;     // an entry of start
    Where where;
    const char* expected;
};

TEST(RingList, InsertBeforeAndAfterKeepTheRing) {
    const InsertCase cases[] = {
        {"a", 'a', Where::BEFORE, "xa"},     // a new head of one entry
        {"a", 'a', Where::AFTER, "ax"},      // a new tail of one entry
        {"abc", 'a', Where::BEFORE, "xabc"}, // the head moves
        {"abc", 'b', Where::BEFORE, "axbc"}, // in the middle
        {"abc", 'c', Where::BEFORE, "abxc"}, // before the tail, which stays
        {"abc", 'a', Where::AFTER, "axbc"},  // after the head
        {"abc", 'b', Where::AFTER, "abxc"},  // in the middle
        {"abc", 'c', Where::AFTER, "abcx"},  // the tail moves
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.where == Where::BEFORE ? " before " : " after ") +
                     c.position);
        std::vector<Node> nodes(std::string(c.start).size() + 1);
        Node* head = nullptr;
        Node* position = nullptr;
        for (size_t i = 0; c.start[i] != '\0'; i++) {
            nodes[i].name = c.start[i];
            Ring::append(head, &nodes[i]);
            if (c.start[i] == c.position)
                position = &nodes[i];
        }
        ASSERT_NE(position, nullptr);
        Node* inserted = &nodes.back();
        inserted->name = 'x';
        if (c.where == Where::BEFORE)
            Ring::insertBefore(head, position, inserted);
        else
            Ring::insertAfter(head, position, inserted);
        EXPECT_EQ(shape(head), c.expected);
        // The list goes on working from the new shape: the tail appends, the new entry leaves.
        Node tail;
        tail.name = 'z';
        Ring::append(head, &tail);
        EXPECT_EQ(shape(head), std::string(c.expected) + "z");
        Ring::unlink(head, inserted);
        EXPECT_EQ(shape(head), std::string(c.start) + "z");
    }
}

} // namespace
