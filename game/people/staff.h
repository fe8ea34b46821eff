// Hired staff: what maintenance workers, guards and costumed entertainers
// share. Type prototypes come from one table line each; hired members are
// copied from a prototype, placed by the building tools, paid every month
// and stored as two lines of the map file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/people/character.h"
#include "game/people/services.h"
#include "game/people/statemachine.h"

class ObjectList;
class Tokenizer;
struct StaffRecord;
struct MapPeople;

// The placement tool's kind word of each class.
enum StaffCategory : int32_t { kMaintCategory = 1, kSecurityCategory = 2, kPersonnelCategory = 3 };

constexpr const char* kStaffAnimationList = "./data/models/people/staff/staffAnim.csv";
constexpr const char* kPeopleTexturePath = "./data/models/people/textures/";
constexpr int32_t kWorkAnimationId = 102;

// The columns of a type line or record line, split but not yet applied.
struct StaffLine {
    std::string model;
    int32_t reserved = 0;
    int32_t type = 0;
    std::vector<int32_t> middle;
    int32_t block = 0;
    int32_t storey = 0;
    int32_t wage = 0;
    bool hasName = false;
    std::string name;
    // Research ids (1000 and above) after the name.
    std::vector<uint16_t> research;
};
// Splits a line with `middleCount` kind-specific columns; missing numbers
// read as 0 and a missing name leaves hasName false.
StaffLine SplitStaffLine(Tokenizer* fields, int32_t middleCount);
// A line read for the catalogue: the model of the first prototype of the
// type in `types`, when there is one.
void TakeCatalogueModel(ObjectList* types, int32_t type, StaffLine& line);

class StaffMember : public Character, public StateMachine, public StaffService {
public:
    ~StaffMember() override;

    // The frame update: the monthly wage, the walk, the fall check and the
    // think gate.
    void Update() override;

    // The placement kind (1 maintenance, 2 security, 3 costumed).
    virtual int32_t Category() const = 0;
    // A new member hired from this prototype (the class's hire constructor).
    virtual StaffMember* Hire() const = 0;
    // The game's prototype list of this class.
    ObjectList* TypeList() const;
    // The first prototype of the list with this member's type, or null.
    StaffMember* TypePrototype() const;

    // The work area around the member's block (maintenance and security).
    void CentreWorkArea();
    // The block part of it alone.
    void SetBlockFromPosition();
    bool IsInWorkArea(int32_t blockIndex) const;
    // The wall check's last test: the work area, then the block's kind.
    int32_t CheckPosition(Vector3 position) override;

    // The map file's record of the member (both lines).
    StaffRecord Record() const;
    // The first record line, written to `out`.
    void WriteRecord(FILE* out) override;

    // CharacterService.
    int32_t FindPath(int16_t fromBlock, int16_t toBlock) override;
    StateMachineService* States() override { return &states_; }
    int32_t StateWord() const override { return 0; }
    bool Removed() const override { return removeFlag != 0; }
    int32_t BlockIndex() const override { return currentBlock; }
    int16_t& DestinationBlock() override { return destinationBlock; }
    MallFloor*& Storey() override { return storey; }
    int32_t& Replan() override { return replanFlag; }
    int32_t& Activity() override { return activity_; }
    MallObject*& Target() override { return noTarget_; }
    uint8_t TypeNumber() const override { return static_cast<uint8_t>(type); }
    Vector3 Position() const override;
    void MoveTo(const Vector3& at) override { Character::MoveTo(at); }
    struct Frame* ModelFrame() const override;
    bool InWorld() const override { return inWorld != 0; }
    void AddToWorld() override { ModelObject::AddToWorld(); }
    void RemoveFromWorld() override { ModelObject::RemoveFromWorld(); }
    struct Clump* Model() const override {
        return clump;
    }
    void SetShadowMode(int32_t mode) override;

    // StaffService.
    void TakePost() override { CentreWorkArea(); }
    int32_t& Active() override { return active; }
    int16_t& HireMonth() override { return creationMonth; }
    int16_t& HireYear() override { return creationYear; }
    const char* ModelName() const override { return name; }
    int32_t Kind() const override { return type; }
    uint16_t Strength() const override { return wage; }
    uint16_t Appeal() const override { return wage; }
    uint16_t Range() const override { return workAreaSize; }
    void PickSeasonalCostume() override {}
    int32_t Wage() const override { return wage; }
    uint8_t* HiredCount() override { return &hiredCount; }
    void AdvanceAnimation(float seconds) override;

    int32_t type = 0;
    int32_t reservedByte = 0;
    uint16_t wage = 0;
    uint32_t jobsDone = 0;
    float thinkInterval = 1.0f;
    uint16_t workAreaSize = 0;
    uint16_t areaMinColumn = 0, areaMinRow = 0, areaMaxColumn = 0, areaMaxRow = 0;
    // On a prototype: the placed members of its type.
    uint8_t hiredCount = 0;
    // Set to have the world scene remove and delete the member.
    int32_t removeFlag = 0;

protected:
    // A prototype from a split table line (its model loaded from the line).
    StaffMember(VornGame* game, const StaffLine& line, int32_t type, const char* texturePath,
                World* world, Vector3* position);
    // A member hired from a prototype of the same class.
    explicit StaffMember(const StaffMember* prototype);

    // The kind's columns between the type and the block.
    virtual std::vector<int32_t> MiddleColumns() const = 0;
    // Takes the record's columns (work area and block) on loading.
    virtual void ReadRecordColumns(const std::vector<int32_t>& middle) = 0;
    // Work of a new month after the wage (costumed members).
    virtual void OnNewMonth() {}
    // Whether the member falls where a floor is missing on the ground storey.
    virtual bool FallsOnGround() const { return false; }

    // Takes the common columns of a table line.
    void ApplyTableLine(const StaffLine& line);
    // The model's "shadow" atomic shown by the Shadows setting.
    void FindShadow();
    // The first animation of the list with the id, or null.
    Animation* ListAnimation(int32_t id) const;
    // Holds and plays the work animation (when the list has one).
    void HoldWorkAnimation();
    // The held animation plays again when another took its place.
    void KeepHeldAnimation();
    // The main animation plays again.
    void PlayMainAnimation();
    // The variation animation plays, when it does not already.
    void PlayVariation();
    // Turns to face a point.
    void FaceTowards(const Vector3& at);
    float TimeStep() const;

    Animation* heldAnimation = nullptr;

private:
    class StateAccess : public StateMachineService {
    public:
        explicit StateAccess(StaffMember* m) : member(m) {}
        void RequestState(uint8_t state) override { member->StateMachine::RequestState(state); }
        void SetState(uint8_t state) override { member->StateMachine::SetState(state); }
        uint8_t CurrentState() const override { return member->current; }
        StaffMember* member;
    };
    void SetAnimation(Animation* animation);
    void CommonInit();

    StateAccess states_{this};
    int32_t activity_ = 0;
    MallObject* noTarget_ = nullptr;

    friend bool MakeStaffFromRecord(VornGame*, const StaffRecord&, MallFloor*, const Vector3&);
};

inline constexpr const char* kMaintenanceTable = "./data/models/people/staff/main/main.csv";
inline constexpr const char* kSecurityTable = "./data/models/people/staff/security/security.csv";
inline constexpr const char* kPersonnelTable = "./data/models/people/staff/person/person.csv";
// A staff kind's table into the game's prototype list of that kind (the
// list made anew), the prototypes in `world`.
void LoadMaintenanceTypes(VornGame* game, World* world, const char* path = kMaintenanceTable);
void LoadSecurityTypes(VornGame* game, World* world, const char* path = kSecurityTable);
void LoadPersonnelTypes(VornGame* game, World* world, const char* path = kPersonnelTable);
// Reads one table into `list` with the class's CreateFromCsv.
int32_t ReadStaffTable(VornGame* game, int32_t category, const char* path, ObjectList* list,
                       World* world);

// A member from a map record: the first prototype of the record's type
// hired, its work area, block and hire date from the record, requested into
// state 1, put at `position`, added to the world and the head of its list,
// active, and counted on its own type. False when no prototype has the type.
bool MakeStaffFromRecord(VornGame* game, const StaffRecord& record, MallFloor* storey,
                         const Vector3& position);
// The members of the scene's three staff lists, in list order.
void CollectStaff(VornGame* game, MapPeople& out);
