/*
 * Holds the single creation table, built empty on first use.
 */
#include "game/ui/services.h"

UiServiceFactories& GetUiServiceFactories() {
    static UiServiceFactories factories;
    return factories;
}
