// The catalogue records that are not pieces, and the rules the table readers
// share: names, research requirements and the land category.
#pragma once

#include <cstdint>

#include "app/framework/objlist.h"

class ModelObject;
class Picture;
class Tokenizer;
class VornGame;

// A research id a prototype waits for.
class ResearchRequirement : public ListedObject {
public:
    explicit ResearchRequirement(uint16_t id) : researchId(id) {}
    uint16_t researchId = 0;
};

// One line of shops.csv: a category of shop prototypes.
class ShopCategory : public ListedObject {
public:
    ~ShopCategory() override;
    const char16_t* displayName = nullptr;
    Picture* icon = nullptr;     // owned
    ObjectList* shops = nullptr; // owned, with its records
};

// One line of objects.csv or spec.csv: a category of object prototypes.
class ObjectCategory : public ListedObject {
public:
    ~ObjectCategory() override;
    const char16_t* displayName = nullptr;
    Picture* icon = nullptr;       // owned
    ObjectList* objects = nullptr; // owned, with its records
};

// One line of tech.csv: what completing a research item adds to one of the
// level's adjustable values.
class TechEffect : public ListedObject {
public:
    int32_t bonusSlot = 0;
    int32_t researchId = 0;
    int32_t amount = 0;
};

// The name rule: with no field left the name is "Unnamed Shop!!"; when the
// rest of the line holds a letter the next field is the name; otherwise the
// record gets none.
void ReadRecordName(ModelObject* record, Tokenizer& fields);
// Every remaining field of 1000 or more (16-bit) becomes a requirement pair.
void ReadResearchIds(ModelObject* record, Tokenizer& fields);
void AddResearchRequirement(ModelObject* record, uint16_t id);

// The object category whose icon's file holds "land", or null.
ObjectCategory* FindLandCategory(const VornGame* game);

// Deletes a catalogue with its records and nulls the pointer.
void DeleteCatalogue(ObjectList*& list);
