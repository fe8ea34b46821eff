/*
 * Exercises an intrusive doubly linked list whose links live in the objects themselves. The tests
 * build lists of one-letter items, insert or remove some, and compare the result with a string
 * read from head to tail. Walk makes that string and checks back links, owner, tail and count on
 * the way, while Unlinked confirms that an object outside a list keeps no trace of one. Items
 * mostly sit on the stack, so a list must let go of them before they die, by declaration order or
 * by an explicit removal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/objlist.h"

namespace {

struct Item : ListedObject {
    explicit Item(char n, int* deaths = nullptr) : name(n), deaths(deaths) {}
    ~Item() override {
        if (deaths) ++*deaths;
    }
    char name;
    int* deaths;
};

// The names from head to tail; also checks the links agree with the count.
std::string Walk(const ObjectList& list) {
    std::string out;
    const ListedObject* prev = nullptr;
    for (const ListedObject* o = list.head; o; o = o->next) {
        EXPECT_EQ(o->prev, prev);
        EXPECT_EQ(o->List(), &list);
        // The cast is unchecked, so a list given to Walk may hold nothing but Items.
        out += static_cast<const Item*>(o)->name;
        prev = o;
    }
    // For an empty list the loop never runs, so prev stays null and the tail must be null too.
    EXPECT_EQ(list.tail, prev);
    EXPECT_EQ(static_cast<int>(out.size()), list.count);
    return out;
}

// A sole member also has both links null; the owner is what tells it from an unlisted object.
bool Unlinked(const ListedObject& o) { return !o.next && !o.prev && !o.List(); }

TEST(ObjectList, InsertPutsTheNewestAtTheHead) {
    Item x('X'), y('Y'), z('Z');
    ObjectList list; // declared after its objects, so it goes first
    list.Insert(&x);
    list.Insert(&y);
    list.Insert(&z);
    EXPECT_EQ(Walk(list), "ZYX");
    EXPECT_EQ(list.head, &z);
    EXPECT_EQ(list.tail, &x);
}

TEST(ObjectList, RemoveHeadMiddleTailAndOnly) {
    struct Case {
        const char* name;
        int removeIndex; // into X, Y, Z
        const char* left;
    };
    // Inserting X, Y, Z reads ZYX from the head, so index 2 is the head and index 0 the tail.
    const Case cases[] = {{"head", 2, "YX"}, {"middle", 1, "ZX"}, {"tail", 0, "ZY"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item items[3] = {Item('X'), Item('Y'), Item('Z')};
        ObjectList list;
        for (Item& i : items) list.Insert(&i);
        list.Remove(&items[c.removeIndex]);
        EXPECT_EQ(Walk(list), c.left);
        EXPECT_TRUE(Unlinked(items[c.removeIndex]));
    }

    Item only('O');
    ObjectList list;
    list.Insert(&only);
    list.Remove(&only);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(Unlinked(only));
}

TEST(ObjectList, RemovedObjectsCanBeInsertedAgain) {
    Item a('A'), b('B');
    ObjectList list;
    list.Insert(&a);
    list.Insert(&b);
    // The list reads BA here; A leaves the tail and comes back at the head, giving AB.
    list.Remove(&a);
    list.Insert(&a);
    EXPECT_EQ(Walk(list), "AB");
    list.Remove(&b);
    list.Remove(&a);
    list.Insert(&b);
    EXPECT_EQ(Walk(list), "B");
}

TEST(ObjectList, AListedObjectIsNotInsertedTwice) {
    Item only('O'), a('A'), b('B');
    ObjectList first, second;
    first.Insert(&only); // the only member: both links null
    second.Insert(&a);
    // Only the owner can show that this object is taken, since its links look free.
    second.Insert(&only);
    first.Insert(&only);
    EXPECT_EQ(Walk(first), "O");
    EXPECT_EQ(Walk(second), "A");
    EXPECT_TRUE(first.Holds(&only));
    EXPECT_FALSE(second.Holds(&only));

    // Links set by hand also count as listed.
    b.next = &a;
    second.Insert(&b);
    EXPECT_EQ(Walk(second), "A");
    EXPECT_EQ(b.next, &a);
    b.next = nullptr;
}

TEST(ObjectList, RemovingAForeignOrUnlistedObjectChangesNothing) {
    Item a('A'), b('B'), c('C'), loose('L');
    ObjectList first, second;
    first.Insert(&a);
    first.Insert(&b);
    second.Insert(&c);
    first.Remove(&c);
    first.Remove(&loose);
    first.Remove(nullptr);
    EXPECT_EQ(Walk(first), "BA");
    EXPECT_EQ(Walk(second), "C");
    EXPECT_TRUE(Unlinked(loose));
}

TEST(ObjectList, WalkingWhileRemoving) {
    std::vector<Item> items;
    const std::string names = "ABCDEF";
    items.reserve(names.size());
    for (char n : names) items.emplace_back(n);
    ObjectList list;
    // The list keeps the addresses of the vector's elements, so the vector must not grow from here
    // on.
    for (Item& i : items) list.Insert(&i);
    // Drop every other object, reading `next` before the removal.
    bool drop = true;
    for (ListedObject* o = list.head; o;) {
        ListedObject* next = o->next;
        // Remove clears the links of o, so reading next afterwards would end the walk early. From
        // FEDCBA this drops F, D and B.
        if (drop) list.Remove(o);
        drop = !drop;
        o = next;
    }
    EXPECT_EQ(Walk(list), "ECA");
    // Emptying by taking the head again after each removal.
    while (list.head) list.Remove(list.head);
    EXPECT_EQ(list.count, 0);
    for (const Item& i : items) EXPECT_TRUE(Unlinked(i));
}

TEST(ObjectList, UnlinkAllAndDeletingTheRecordKeepTheObjects) {
    ObjectList empty;
    empty.UnlinkAll();
    EXPECT_EQ(empty.count, 0);

    Item a('A'), b('B');
    {
        auto* list = new ObjectList;
        list->Insert(&a);
        list->Insert(&b);
        list->UnlinkAll();
        EXPECT_EQ(list->head, nullptr);
        EXPECT_EQ(list->count, 0);
        // Gives the list a member again, so that the delete below has something to unlink.
        list->Insert(&a);
        delete list;
    }
    EXPECT_TRUE(Unlinked(a));
    EXPECT_TRUE(Unlinked(b));
}

TEST(ObjectList, DeleteObjectListDeletesEveryObject) {
    int deaths = 0;
    auto* list = new ObjectList;
    // These must come from new, because DeleteObjectList deletes them; a plain delete of the list
    // only unlinks.
    for (char n : std::string("PQR")) list->Insert(new Item(n, &deaths));
    DeleteObjectList(list);
    EXPECT_EQ(deaths, 3);
    DeleteObjectList(new ObjectList); // frees only the record
}

TEST(ObjectList, ACopyOfAListedObjectIsUnlisted) {
    Item proto('P'), other('O');
    ObjectList list;
    list.Insert(&proto);
    list.Insert(&other);
    Item copy(proto);
    EXPECT_TRUE(Unlinked(copy));
    copy = other;
    EXPECT_TRUE(Unlinked(copy));
    list.Insert(&copy);
    // The copy took the name O by assignment and stands at the head, before the real O and P.
    EXPECT_EQ(Walk(list), "OOP");
    list.Remove(&copy); // owners remove an object before it goes
}

} // namespace
