// The world benchmark's scene: 200 atomics of 500 lit, textured triangles in
// a world, lit by an ambient and a directional light and seen by a camera at
// 800 x 600, drawn by the engine; and the same geometry, texture, filtering,
// lights and transforms drawn with direct GL calls in a context of its own.
// Shared by the benchmark and the test that compares the two frames.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

#include "bench/direct_gl.h"
#include "bench/engine_run.h"

struct Camera;
struct Clump;
struct Frame;
struct Light;
struct Texture;
struct World;

class WorldScene {
public:
    static constexpr int kWidth = 800, kHeight = 600;
    static constexpr int kAtomicColumns = 20, kAtomicRows = 10;

    // Opens SDL video, the engine and both paths; false (with the reason on
    // stderr) when one cannot be had.
    bool Open();
    void Close();

    // One frame each: clear, draw, present, and wait for GL to finish.
    bool EngineFrame();
    bool DirectFrame();
    // The direct path's frame, rows top first, 0x00RRGGBB.
    std::vector<uint32_t> DirectPixels() { return direct_.Read(); }

private:
    bool BuildEngineScene();
    bool BuildDirectScene();

    std::vector<BenchVertex> vertices_; // one tile
    std::vector<uint16_t> indices_;
    std::vector<uint32_t> texels_; // 64 x 64, bytes B, G, R, A

    BenchEngine engine_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext engineContext_ = nullptr;
    Camera* camera_ = nullptr;
    Frame* cameraFrame_ = nullptr;
    World* world_ = nullptr;
    Light* lights_[2] = {};
    Frame* lightFrame_ = nullptr;
    Texture* texture_ = nullptr;
    Clump* clump_ = nullptr;

    DirectGl direct_;
    DirectGlMeshes meshes_;
    GLuint directTexture_ = 0;
    float view_[16] = {}, projection_[16] = {}; // GL layout
    float towardsLight_[3] = {};
};
