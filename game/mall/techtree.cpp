/*
 * Keeps a tree of research items, advances the ones in progress and saves and restores their
 * state. Categories own the items read from tables, while the active and done lists hold entries
 * that point at those items. StartResearch puts an item in active, Tick advances it, and Complete
 * moves its entry to done and strikes its id from the requirements of the other items. Write and
 * ReadRecord carry both lists through a text line, so the categories must be loaded before a saved
 * line is read.
 */
#include "game/mall/techtree.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "game/mall/tables.h"

namespace {

void RemoveRequirement(ObjectList* list, uint16_t id) {
    if (!list) return;
    for (ListedObject* node = list->head; node;) {
        // The successor is fetched before the node is deleted. The walk goes on after a match, so
        // an id listed twice is removed twice.
        ListedObject* next = node->next;
        if (static_cast<ResearchRequirement*>(node)->researchId == id) {
            list->Remove(node);
            delete node;
        }
        node = next;
    }
}

template <typename F>
void ForEachItem(ObjectList* categories, F&& f) {
    if (!categories) return;
    for (ListedObject* c = categories->head; c; c = c->next) {
        ObjectList* items = static_cast<ResearchCategory*>(c)->items;
        if (!items) continue;
        for (ListedObject* i = items->head; i; i = i->next) f(static_cast<ResearchItem*>(i));
    }
}

void ClearEntries(ObjectList*& list) {
    DeleteObjectList(list);
    list = new ObjectList;
}

} // namespace

const char16_t* RegisterTableName(GameBase* game, const std::string& name) {
    if (!game) return nullptr;
    RegisterDynamicText(game, name.c_str());
    // Looks up the text at dynamicTextCount as it stands right after registering, so no other text
    // may be registered between the two steps.
    return game->texts ? game->texts->Get(static_cast<uint32_t>(game->dynamicTextCount)) : nullptr;
}

ResearchItem::~ResearchItem() {
    DeleteObjectList(requirements);
    DeleteObjectList(allRequirements);
}

ResearchCategory::~ResearchCategory() { DeleteObjectList(items); }

TechTree::TechTree(CompletionCallback callback) {
    // Clear frees nothing and just nulls the pointers, so it has to run before the lists are
    // created.
    Clear();
    categories = new ObjectList;
    active = new ObjectList;
    done = new ObjectList;
    onComplete = std::move(callback);
}

TechTree::~TechTree() {
    // The entries go before the categories, so none of them outlives the item it points to.
    DeleteObjectList(active);
    DeleteObjectList(done);
    DeleteObjectList(categories);
}

void TechTree::Clear() {
    categories = active = done = nullptr;
    stepCounter = 0;
    accumulator = 0.0f;
}

ResearchCategory* TechTree::LoadCategory(const char* name, const char* path, GameBase* game) {
    auto* category = new ResearchCategory;
    category->name = name;
    category->items = new ObjectList;
    // The category joins the tree before its table is read; if the file can't be opened it stays
    // there, empty, and is still returned.
    categories->Insert(category);
    ReadTable(path, [&](const char* line) { AddLine(category, line, game); });
    return category;
}

ResearchCategory* TechTree::ParseCategory(const char* name, const char* bytes, size_t size,
                                          GameBase* game) {
    auto* category = new ResearchCategory;
    category->name = name;
    category->items = new ObjectList;
    categories->Insert(category);
    ParseTable(bytes, size, [&](const char* line) { AddLine(category, line, game); });
    return category;
}

void TechTree::AddLine(ResearchCategory* category, const char* line, GameBase* game) {
    Tokenizer fields(line);
    auto* item = new ResearchItem;
    // The calls must follow the column order, since each takes the next field: name, id, price,
    // length, level, then requirement ids up to the end of the line.
    item->name = RegisterTableName(game, NextTableField(fields));
    item->id = NextTableU16(fields);
    item->price = NextTableU16(fields);
    item->length = NextTableU16(fields);
    item->level = NextTableU16(fields);
    item->requirements = new ObjectList;
    item->allRequirements = new ObjectList;
    while (!fields.AtEnd()) {
        const uint16_t id = NextTableU16(fields);
        // Drops filler: an empty field reads as 0, so a trailing comma adds no requirement.
        if (id < 1000) continue;
        // Two copies are kept because Complete wears down requirements, while allRequirements
        // stays whole for RestoreRequirements.
        item->requirements->Insert(new ResearchRequirement(id));
        item->allRequirements->Insert(new ResearchRequirement(id));
    }
    category->items->Insert(item);
}

ResearchItem* TechTree::FindItem(uint16_t id) const {
    ResearchItem* found = nullptr;
    ForEachItem(categories, [&](ResearchItem* item) {
        // If an id occurs more than once, the first item in list order wins.
        if (!found && item->id == id) found = item;
    });
    return found;
}

void TechTree::StartResearch(ResearchItem* item) {
    if (!item) return;
    // The state is 1 after Reset, 2 while active and 3 when done. The caller must not pass an item
    // that already has an entry, or it would advance twice in each step.
    item->state = 2;
    active->Insert(new ResearchEntry(item));
}

void TechTree::Complete(ResearchEntry* entry) {
    ResearchItem* item = entry->item;
    item->progress = item->length;
    // The entry must be in active at this point, which is why ReadRecord inserts even finished
    // items there first.
    active->Remove(entry);
    done->Insert(entry);
    item->state = 3;
    // The callback runs before the id is struck from the other items' requirements, so it still
    // sees them as they were. It may run inside Tick's walk over active, and must not delete the
    // entries there.
    if (onComplete) onComplete(item->id);
    ForEachItem(categories,
                [&](ResearchItem* other) { RemoveRequirement(other->requirements, item->id); });
}

void TechTree::Tick(float dt) {
    accumulator += dt;
    // A dt of 2.7 on an empty accumulator adds 2 to stepCounter and loses the 0.7.
    if (accumulator >= 1.0f) {
        // The fraction beyond the whole units is dropped.
        stepCounter = static_cast<uint16_t>(stepCounter + static_cast<int32_t>(accumulator));
        accumulator = 0.0f;
    }
    // One step costs as many whole units as there are active items: with three active, each gains
    // 1 progress every 3 units, so parallel research slows all of it. With nothing active the
    // counter falls back to 0 below, and idle time is not saved up.
    if (active->count > stepCounter) return;
    for (ListedObject* node = active->head; node;) {
        // Complete moves the entry to another list, which changes its links, so the next node is
        // taken first.
        ListedObject* next = node->next;
        auto* entry = static_cast<ResearchEntry*>(node);
        ResearchItem* item = entry->item;
        ++item->progress;
        if (item->progress >= item->length) Complete(entry);
        node = next;
    }
    stepCounter = 0;
}

void TechTree::Reset() {
    ForEachItem(categories, [](ResearchItem* item) {
        item->state = 1;
        item->progress = 0;
    });
    // Requirements struck by Complete are not brought back here; ResetItems does both.
    ClearEntries(active);
    ClearEntries(done);
}

void TechTree::RestoreRequirements() {
    ForEachItem(categories, [](ResearchItem* item) {
        // Restores the full list even for requirements whose research is done, so it belongs with
        // a Reset that empties the done list.
        DeleteObjectList(item->requirements);
        item->requirements = new ObjectList;
        if (!item->allRequirements) return;
        // Walk from the tail so the copy keeps the list's order.
        for (ListedObject* r = item->allRequirements->tail; r; r = r->prev)
            item->requirements->Insert(
                new ResearchRequirement(static_cast<ResearchRequirement*>(r)->researchId));
    });
}

bool TechTree::HasEntry(const ResearchItem* item) const {
    for (const ObjectList* list : {active, done})
        for (ListedObject* n = list->head; n; n = n->next)
            if (static_cast<ResearchEntry*>(n)->item == item) return true;
    return false;
}

void TechTree::ReadRecord(Tokenizer* line) {
    // Reading restores the saved progress and completes what had reached
    // its length; it advances nothing. An id seen before is ignored.
    std::vector<std::pair<ResearchItem*, uint16_t>> read;
    while (!line->AtEnd()) {
        const uint16_t id = NextTableU16(*line);
        // An id with nothing after it is dropped, so whatever Write leaves behind its last comma
        // can't become a pair.
        if (line->AtEnd()) break;
        const uint16_t progress = NextTableU16(*line);
        ResearchItem* item = FindItem(id);
        if (!item || HasEntry(item)) continue;
        bool seen = false;
        for (const auto& r : read) seen = seen || r.first == item;
        if (!seen) read.emplace_back(item, progress);
    }
    // The lists were written from their heads and entries go to the heads:
    // taken from the last, both lists come back in their saved order, and
    // the completed items complete oldest first.
    for (auto r = read.rbegin(); r != read.rend(); ++r) {
        ResearchItem* item = r->first;
        item->progress = r->second;
        auto* entry = new ResearchEntry(item);
        active->Insert(entry);
        if (item->progress < item->length) {
            item->state = 2;
        } else {
            // Loading thus calls onComplete again for each finished item, and a saved progress
            // above the length is brought back to the length.
            Complete(entry);
        }
    }
}

void TechTree::Write(std::string& out) const {
    if (!done->head && !active->head) return;
    char number[16];
    for (const ObjectList* list : {done, active}) {
        for (ListedObject* n = list->head; n; n = n->next) {
            const ResearchItem* item = static_cast<ResearchEntry*>(n)->item;
            // A done item is saved with its full length, which makes ReadRecord complete it again.
            // Item 1001 done at 30 and item 1002 active at 12 give "1001, 30, 1002, 12, " and a
            // line end.
            const unsigned value = list == done ? item->length : item->progress;
            std::snprintf(number, sizeof number, "%u, ", static_cast<unsigned>(item->id));
            out += number;
            std::snprintf(number, sizeof number, "%u, ", value);
            out += number;
        }
    }
    out += "\n";
}

const char16_t* TechTree::ItemName(uint16_t id) {
    const ResearchItem* item = FindItem(id);
    return item ? item->name : nullptr;
}

// Run this before reading a saved line into a used tree, because ReadRecord skips items that
// already have an entry.
void TechTree::ResetItems() {
    Reset();
    RestoreRequirements();
}
