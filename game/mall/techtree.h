// Research: the categories of research items of the three staff kinds, the
// items being researched and those done. Items advance one step at a time
// with game time; a completed item is reported to the game's callback and
// taken out of every item's missing requirements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/framework/objlist.h"
#include "game/mall/catalogues.h"
#include "game/mall/services.h"

class GameBase;
class Tokenizer;

// Registers a table's name as a dynamic text; its text, or null without a
// game or text table.
const char16_t* RegisterTableName(GameBase* game, const std::string& name);

class ResearchItem : public ListedObject {
public:
    ~ResearchItem() override;
    uint16_t id = 0;
    const char16_t* name = nullptr; // registered text, not owned
    uint16_t length = 0;
    uint16_t progress = 0;
    uint16_t price = 0;
    int32_t state = 1; // 1 not started, 2 being researched, 3 done
    uint16_t level = 0;
    ObjectList* requirements = nullptr;    // ids still missing
    ObjectList* allRequirements = nullptr; // every id the item needs
};

class ResearchCategory : public ListedObject {
public:
    ~ResearchCategory() override;
    std::string name;
    ObjectList* items = nullptr; // table lines in reverse order
};

class ResearchEntry : public ListedObject {
public:
    explicit ResearchEntry(ResearchItem* i) : item(i) {}
    ResearchItem* item = nullptr;
};

class TechTree : public ResearchService {
public:
    using CompletionCallback = std::function<void(uint16_t id)>;

    explicit TechTree(CompletionCallback onComplete = {});
    ~TechTree() override;
    TechTree(const TechTree&) = delete;
    TechTree& operator=(const TechTree&) = delete;

    // Drops the lists without freeing them.
    void Clear();

    // A category from its research table ("name,id,price,length,level,
    // requires..."); names are registered as dynamic texts of the game
    // (none without a game). A missing table gives an empty category.
    ResearchCategory* LoadCategory(const char* name, const char* path, GameBase* game);
    ResearchCategory* ParseCategory(const char* name, const char* bytes, size_t size,
                                    GameBase* game);

    ResearchItem* FindItem(uint16_t id) const;
    void StartResearch(ResearchItem* item);
    void Tick(float dt) override;
    const char16_t* ItemName(uint16_t id) override;
    // Reset with every item's requirements restored.
    void ResetItems() override;
    // Every item back to not started, both entry lists emptied.
    void Reset();
    // Every item's missing requirements become its full list again.
    void RestoreRequirements();
    // One saved line of "id, value, " pairs.
    void ReadRecord(Tokenizer* line);
    // The saved line; nothing at all when no item was started.
    void Write(std::string& out) const;

    ObjectList* categories = nullptr;
    ObjectList* active = nullptr;
    ObjectList* done = nullptr;
    uint16_t stepCounter = 0;
    float accumulator = 0.0f;
    CompletionCallback onComplete;

private:
    void Complete(ResearchEntry* entry);
    bool HasEntry(const ResearchItem* item) const;
    void AddLine(ResearchCategory* category, const char* line, GameBase* game);
};
