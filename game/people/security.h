// Security guards: patrol their work area and arrest criminals whose target
// lies in it; the pest controller type goes only for stray animals.
#pragma once

#include "game/people/staff.h"

class Criminal;

enum SecurityState : uint8_t {
    kSecurityInitial = 0,
    kSecurityPatrol = 1,
    kSecurityChase = 2,
    kSecurityWatch = 3,
    kSecurityArrest = 4,
};

class SecurityStaff : public StaffMember {
public:
    static constexpr int32_t kPestControl = 5;
    static constexpr int32_t kMiddleColumns = 6;
    static constexpr float kWatchSeconds = 15.0f;
    static constexpr float kArrestSeconds = 5.0f;
    static constexpr int32_t kForgetAfterMisses = 4;
    static constexpr int32_t kTextArrest = 69;
    static constexpr int32_t kTextPestCaught = 183;

    static SecurityStaff* CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                        int32_t fromCatalogue, const char* texturePath,
                                        World* world, Vector3* position);
    explicit SecurityStaff(const SecurityStaff* prototype);
    // A pest controller lets its pest go.
    ~SecurityStaff() override;

    int32_t Category() const override { return kSecurityCategory; }
    StaffMember* Hire() const override { return new SecurityStaff(this); }
    void HandleState(int32_t event, uint8_t state) override;
    // The criminal is going away: no longer chased nor remembered.
    void ReleaseChase(const CharacterService* person) override;

    // Whether the person is within sight (in blocks) on both axes.
    int32_t CanSee(const Character* person) const;
    // The first criminal of the scene this guard should go for, or null.
    Criminal* FindCriminal();

    Criminal* lastMissed = nullptr;
    int16_t searchMisses = 0;
    uint16_t sightRange = 0;
    Criminal* target = nullptr;
    float workTimer = 0.0f;

protected:
    std::vector<int32_t> MiddleColumns() const override;
    void ReadRecordColumns(const std::vector<int32_t>& middle) override;

private:
    SecurityStaff(VornGame* game, const StaffLine& line, int32_t type, const char* texturePath,
                  World* world, Vector3* position);
    bool IsPestControl() const { return type == kPestControl; }
    // Lets a held pest walk on.
    void FreePest(Criminal* pest) const;
    // The arrest begins: the guard's state and the criminal's.
    void BeginArrest();
    void Patrol();
    void Chase();
    void Watch();
    void Arrest();
};
