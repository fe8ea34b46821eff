// A visitor of the mall: arrives from a spawn point, walks in through an
// entrance, wanders the storeys, shops, eats, uses amenities, climbs stairs
// and rides lifts, grows hungry and bored and leaves again. Its needs change
// only through AdjustNeeds; its states are HandleState's nine.
#pragma once

#include <cstdint>
#include <string>

#include "game/people/character.h"
#include "game/people/services.h"
#include "game/people/statemachine.h"

class LiftCar;
class MallObject;
class Shop;
class SpawnPoint;
class Tokenizer;
struct PeopleTally;
struct ShopperRecord;

enum ShopperState : uint8_t {
    kArriving = 0,
    kWandering = 1,
    kLookingAround = 2,
    kGoingToShop = 3,
    kInShop = 4,
    kGoingToObject = 5,
    kUsingObject = 6,
    kLeaving = 7,
    kDeparting = 8,
};

// The modes of Shopper::MatchesShopGoal.
enum ShopGoalMode : int32_t {
    kGoalTypeEquals = 0,
    kGoalTypeRange = 1,
    kGoalEntranceAt = 2,
    kGoalNearEntranceAt = 3,
    kGoalNearAppealing = 4,
    kGoalRangeAppealing = 5,
    kGoalRangeNear = 6,
    kGoalNearRangeAppealing = 7,
    kGoalCounter = 8,
    kGoalNearCounter = 9,
    kGoalAppealing = 10,
};

// A ride in a lift car: 0 waiting at the shaft, 1 boarding, 2 riding, 3
// stepping out.
struct LiftRide {
    uint8_t destination = 0;
    uint32_t phase = 0;
    LiftCar* car = nullptr;
};

class Shopper : public Character, public StateMachine, public virtual ShopperService {
public:
    static constexpr const char* kTable = "./data/models/people/shoppers.csv";
    static constexpr const char* kAnimationList = "./data/models/people/shoppersAnim.csv";
    static constexpr const char* kTextureFolder = "./data/models/people/textures/";
    static constexpr int32_t kNoEntranceText = 81;
    static constexpr uint8_t kMaxPurchases = 10;
    static constexpr float kAmenityTime = 30.0f;
    static constexpr float kLiftWaitPerStorey = 10.0f;

    // `line`'s cursor stands at the start of a table row or a saved record.
    // texturePath, world and position go to the character (callers pass
    // null). See the construction table: prototypes (0, 0, 0, variant 1..n),
    // visitors (1, 1, 1), loaded shoppers (0, 1, 1, variant 0); skipModel
    // is set by derived classes that set up their own model.
    Shopper(int32_t type, VornGame* game, Tokenizer* line, int32_t randomise, int32_t fullSetUp,
            int32_t shareAnimations, uint8_t variant, const char* texturePath, World* world,
            Vector3* position, int32_t skipModel);
    ~Shopper() override;

    // The walking step, then (when the think gate opens) one state pass.
    void Update() override;

    virtual void HideBags();
    // which 1 or 2; a colour below 0 is drawn.
    virtual void ShowBag(uint8_t which, int8_t colour);
    void RandomiseColours();
    // mode 0 applies at once, mode 1 only once needsTimer reached
    // needsInterval (and restarts it); any other mode changes nothing.
    void AdjustNeeds(int16_t boredomDelta, int16_t hungerDelta, uint16_t cashDelta,
                     int16_t happinessDelta, int32_t mode);
    // 1 while fewer than ten purchases, else 7.
    virtual uint8_t StateAfterPurchase();

    // Destination choice.
    virtual uint8_t ChooseNeedState();
    virtual uint8_t PickRandomGoal();
    virtual uint8_t GetShopAppeal(const Shop* shop);
    uint8_t TargetShopAppeal() const;
    int32_t MatchesShopGoal(const Shop* shop, uint16_t a, uint16_t b, int32_t mode);
    Shop* FindShop(uint16_t a, uint16_t b, int32_t mode);
    MallObject* FindObject(uint16_t firstType, uint16_t typeRange, int32_t near, int32_t nearest,
                           int32_t useAppeal);
    Shop* FindShopBeside();

    // Statistics; RecordSpending shows the first bag before the first
    // purchase and the second before the fifth and returns the band.
    virtual void RecordVisit();
    virtual int32_t RecordSpending(uint16_t amount, int32_t band);
    // Adds an amount to a tally at the shopper's type, group and kind and
    // to its totals (all time, month, year).
    // With `saturate` the 16-bit counters stop at 65535 (spending).
    void Tally(PeopleTally& tally, uint16_t amount, bool saturate = false) const;

    // State 6: stairs, lifts and amenities; 1 when the use is over.
    int32_t UseObject();
    int32_t RideLift();
    int32_t UseAmenity();
    int32_t ClimbStairs();
    // The k-th atomic whose frame's first string holds "trigger", with the
    // animation id of its second string.
    struct TriggerSearch {
        int32_t wanted = 0;
        int32_t count = 0;
        Atomic* found = nullptr;
        int32_t animationId = 0;
    };
    static Atomic* FindTriggerCallback(Atomic* atomic, void* data);

    // The saved line (empty in states 0, 7 and 8) and its record.
    bool FillRecord(ShopperRecord& out) const;
    // A saved record's needs as they stand, zeros included (below 0 reads 0).
    void TakeExactNeeds(const ShopperRecord& record);
    std::string RecordLine() const;

    // Turns the shopper to a heading in degrees, or towards a point.
    void FaceHeading(float degrees);
    void FacePoint(float x, float z);

    // The shopper's model file (the variant's, with its folder).
    const char* ModelFile() const { return name ? name : ""; }

    // CharacterService.
    using Character::FindPath;
    int32_t FindPath(int16_t fromBlock, int16_t toBlock) override;
    StateMachineService* States() override { return &stateView_; }
    // 3 arriving, 5 leaving or departing, 6 using an object, 1 otherwise.
    int32_t StateWord() const override;
    bool Removed() const override { return removeFlag != 0; }
    int32_t BlockIndex() const override { return currentBlock; }
    int16_t& DestinationBlock() override { return destinationBlock; }
    MallFloor*& Storey() override { return storey; }
    int32_t& Replan() override { return replanFlag; }
    int32_t& Activity() override { return moveState; }
    MallObject*& Target() override { return targetObject; }
    uint8_t TypeNumber() const override { return static_cast<uint8_t>(shopperType); }
    Vector3 Position() const override;
    void MoveTo(const Vector3& at) override { Character::MoveTo(at); }
    Frame* ModelFrame() const override;
    bool InWorld() const override { return inWorld != 0; }
    void AddToWorld() override;
    void RemoveFromWorld() override;
    void WriteRecord(FILE* out) override;
    Clump* Model() const override { return clump; }
    void SetShadowMode(int32_t mode) override;
    // ShopperService.
    void ReportPurchase() override { RecordVisit(); }
    void ReportSpending(uint16_t amount) override { RecordSpending(amount, -1); }
    MallObject** PreviousShopSlot() override { return &lastShop; }
    bool ReleaseShop(const MallObject* shop) override;
    void FlagRemoval() override { removeFlag = 1; }
    void SetMoveState(int32_t state) override { moveState = state; }

    void HandleState(int32_t event, uint8_t state) override;

    int32_t climbSwitched = 0;
    int32_t climbUp = 0;
    int32_t passedFirstStrip = 0;
    int32_t passedSecondStrip = 0;
    uint8_t purchases = 0;
    LiftRide* liftRide = nullptr; // owned
    float useTimer = 0.0f;
    uint8_t placeIndex = 0;
    uint8_t variantCount = 1;
    int32_t shopperType = 0;
    float thinkInterval = 1.0f;
    float needsInterval = 10.0f;
    float needsTimer = 0.0f;
    int32_t transport = 0;
    int32_t wealth = 1;
    int16_t visitCount = 0;
    int16_t amountSpent = 0;
    int16_t cash = 0;
    int16_t hunger = 0;
    int16_t boredom = 0;
    int16_t happiness = 0;
    int16_t restlessness = 0;
    int16_t hungerLimit = 0;
    int16_t boredomLimit = 0;
    int16_t cashMinimum = 0;
    int16_t leaveThreshold = 0;
    Shop* targetShop = nullptr;
    // The shop visited last (always a Shop); FindShop skips it.
    MallObject* lastShop = nullptr;
    SpawnPoint* spawnPoint = nullptr;
    MallObject* targetObject = nullptr;
    // Set to have the world scene remove and delete the shopper.
    int32_t removeFlag = 0;

protected:
    // Loads the model (prototypes) or clones the type's prototype, then the
    // animations (read or shared).
    virtual void SetUpModel(int32_t type, const char* modelFile, int16_t variant, int32_t clone,
                            int32_t shareAnimations);
    // The type's prototypes (the game's shopper catalogue; celebrities
    // answer theirs).
    virtual ObjectList* Prototypes() const;
    bool EndsWalkIn() const override;
    // An arriving shopper blocked on its way to the entrance has the
    // entrance lay its approach routes from the spawn point again.
    void BeforeReplan() override;

    // Helpers of the states.
    bool Moved() const { return currentBlock != previousBlock; }
    void NeedsTick();
    void Penalty() { AdjustNeeds(0, 0, 0, -10, 0); }
    void GiveUp();
    Vector3 BlockPositionOf(int32_t block) const;
    // Shows or hides the shopper as its storey is in view.
    void FollowStoreyVisibility();
    // Moves the shopper (and its path search) to a storey; null keeps it.
    void ChangeStorey(MallFloor* to);
    void FreeLiftRide();
    void ReleasePlace();
    // The doorway strip test and rule of states 0 and 7.
    bool InDoorwayStrip(const MallObject* entrance, int32_t block) const;
    void DoorwayRule(bool secondFirst);
    void SelectAnimations(int32_t mainId);
    void PlayMain();
    void PlayVariation();

    void StateArriving(int32_t event);
    void StateWandering(int32_t event);
    void StateLookingAround(int32_t event);
    void StateGoingToShop(int32_t event);
    void StateInShop(int32_t event);
    void StateGoingToObject(int32_t event);
    void StateUsingObject(int32_t event);
    void StateLeaving(int32_t event);
    void StateDeparting(int32_t event);

    // Ends the selection and camera focus on this shopper (stairs, lifts).
    void EndSelection();
    void SetHeight(float y);

private:
    // The state machine as the game's services see it.
    class StateView : public StateMachineService {
    public:
        explicit StateView(Shopper* s) : s_(s) {}
        void RequestState(uint8_t state) override { s_->StateMachine::RequestState(state); }
        void SetState(uint8_t state) override { s_->StateMachine::SetState(state); }
        uint8_t CurrentState() const override { return s_->current; }

    private:
        Shopper* s_;
    };
    StateView stateView_{this};
};

// The leading decimal number of a field (optional sign; 0 without digits).
int32_t LeadingNumber(const char* text);

// Reads a visitor table into a catalogue (replacing it): one prototype per
// row and variant, made by `make` (type = row, variant 1..count).
void LoadVisitorTable(VornGame* game, const char* path, ObjectList*& catalogue,
                      Shopper* (*make)(int32_t type, VornGame* game, Tokenizer* line,
                                       uint8_t variant));
// Reads shoppers.csv into the game's shopper catalogue: one prototype per
// row and variant. Replaces an existing catalogue.
void LoadShopperTypes(VornGame* game, const char* path = Shopper::kTable);
// A visitor of a type made from its table row (null when the table or row is
// missing); variant 0 draws one.
Shopper* MakeShopperFromTable(VornGame* game, int32_t type, uint8_t variant);
