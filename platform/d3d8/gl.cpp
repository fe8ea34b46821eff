/*
 * Fills the shared table `gl` with entry points fetched through SDL, and answers whether the
 * context lists an extension. A context must be current first, since the version, the extension
 * list and the lookups all come from it. LoadGlFunctions checks the version, fetches the required
 * functions, then tries the optional ones, which stay null when the context doesn't offer them.
 * Its result covers only the required part, so users of an optional function must test its
 * pointer.
 */
#include "platform/d3d8/gl.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

namespace d3d8gl {

GlFunctions gl = {};

namespace {

// The cast takes its type from the field and nothing checks it against the name, so the two must
// be paired correctly at each call. A failed lookup overwrites the field with null.
template <typename T> bool Load(T& fn, const char* name) {
    fn = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return fn != nullptr;
}

} // namespace

bool LoadGlFunctions() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // Only the leading numbers are read: "4.6.0 ..." gives 4 and 6. A string that starts with
    // text, as OpenGL ES ones do, is refused, and the table is left as it was.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    if (major < 2 || (major == 2 && minor < 1))
        return false;
    bool ok = true;
    // &= doesn't short-circuit, so the remaining functions are still fetched after one is missing.
    ok &= Load(gl.GenFramebuffers, "glGenFramebuffers");
    ok &= Load(gl.DeleteFramebuffers, "glDeleteFramebuffers");
    ok &= Load(gl.BindFramebuffer, "glBindFramebuffer");
    ok &= Load(gl.FramebufferTexture2D, "glFramebufferTexture2D");
    ok &= Load(gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
    ok &= Load(gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
    ok &= Load(gl.GenRenderbuffers, "glGenRenderbuffers");
    ok &= Load(gl.DeleteRenderbuffers, "glDeleteRenderbuffers");
    ok &= Load(gl.BindRenderbuffer, "glBindRenderbuffer");
    ok &= Load(gl.RenderbufferStorage, "glRenderbufferStorage");
    ok &= Load(gl.BlitFramebuffer, "glBlitFramebuffer");
    ok &= Load(gl.CompressedTexImage2D, "glCompressedTexImage2D");
    ok &= Load(gl.ActiveTexture, "glActiveTexture");
    ok &= Load(gl.GenBuffers, "glGenBuffers");
    ok &= Load(gl.DeleteBuffers, "glDeleteBuffers");
    ok &= Load(gl.BindBuffer, "glBindBuffer");
    ok &= Load(gl.BufferData, "glBufferData");
    ok &= Load(gl.BufferSubData, "glBufferSubData");
    ok &= Load(gl.GetBufferSubData, "glGetBufferSubData");
    ok &= Load(gl.CreateShader, "glCreateShader");
    ok &= Load(gl.ShaderSource, "glShaderSource");
    ok &= Load(gl.CompileShader, "glCompileShader");
    ok &= Load(gl.GetShaderiv, "glGetShaderiv");
    ok &= Load(gl.GetShaderInfoLog, "glGetShaderInfoLog");
    ok &= Load(gl.DeleteShader, "glDeleteShader");
    ok &= Load(gl.CreateProgram, "glCreateProgram");
    ok &= Load(gl.AttachShader, "glAttachShader");
    ok &= Load(gl.BindAttribLocation, "glBindAttribLocation");
    ok &= Load(gl.LinkProgram, "glLinkProgram");
    ok &= Load(gl.GetProgramiv, "glGetProgramiv");
    ok &= Load(gl.GetProgramInfoLog, "glGetProgramInfoLog");
    ok &= Load(gl.DeleteProgram, "glDeleteProgram");
    ok &= Load(gl.UseProgram, "glUseProgram");
    ok &= Load(gl.GetUniformLocation, "glGetUniformLocation");
    ok &= Load(gl.Uniform1i, "glUniform1i");
    ok &= Load(gl.Uniform1f, "glUniform1f");
    ok &= Load(gl.Uniform2f, "glUniform2f");
    ok &= Load(gl.Uniform3fv, "glUniform3fv");
    ok &= Load(gl.Uniform4fv, "glUniform4fv");
    ok &= Load(gl.UniformMatrix3fv, "glUniformMatrix3fv");
    ok &= Load(gl.UniformMatrix4fv, "glUniformMatrix4fv");
    ok &= Load(gl.VertexAttribPointer, "glVertexAttribPointer");
    ok &= Load(gl.EnableVertexAttribArray, "glEnableVertexAttribArray");
    ok &= Load(gl.DisableVertexAttribArray, "glDisableVertexAttribArray");
    ok &= Load(gl.VertexAttrib4f, "glVertexAttrib4f");
    ok &= Load(gl.DrawRangeElements, "glDrawRangeElements");
    // Cleared first, so that loading again for a lesser context doesn't keep an old pointer.
    gl.ProvokingVertex = nullptr;
    // The version or extension is tested before the lookup because some platforms return an
    // address even for functions the context doesn't support. The result of Load is ignored, as
    // the function is optional.
    if (major > 3 || (major == 3 && minor >= 2) || HasGlExtension("GL_ARB_provoking_vertex"))
        Load(gl.ProvokingVertex, "glProvokingVertex");
    else if (HasGlExtension("GL_EXT_provoking_vertex"))
        Load(gl.ProvokingVertex, "glProvokingVertexEXT");
    gl.DrawRangeElementsBaseVertex = nullptr;
    if (major > 3 || (major == 3 && minor >= 2) ||
        HasGlExtension("GL_ARB_draw_elements_base_vertex"))
        Load(gl.DrawRangeElementsBaseVertex, "glDrawRangeElementsBaseVertex");
    // Buffers mapped for good and fences: all loaded, or none.
    const auto noStreaming = [] {
        gl.BufferStorage = nullptr;
        gl.MapBufferRange = nullptr;
        gl.FenceSync = nullptr;
        gl.ClientWaitSync = nullptr;
        gl.DeleteSync = nullptr;
    };
    // Runs before the tests so that a context without these features ends with all five null. The
    // later call undoes a partial load: if glFenceSync is missing, the two buffer functions have
    // already been set.
    noStreaming();
    // Each feature may come from the version or from its extension, independently: a 3.3 context
    // that lists GL_ARB_buffer_storage passes all three tests.
    const bool storage =
        major > 4 || (major == 4 && minor >= 4) || HasGlExtension("GL_ARB_buffer_storage");
    const bool sync = major > 3 || (major == 3 && minor >= 2) || HasGlExtension("GL_ARB_sync");
    const bool map = major >= 3 || HasGlExtension("GL_ARB_map_buffer_range");
    if (storage && sync && map &&
        !(Load(gl.BufferStorage, "glBufferStorage") &&
          Load(gl.MapBufferRange, "glMapBufferRange") && Load(gl.FenceSync, "glFenceSync") &&
          Load(gl.ClientWaitSync, "glClientWaitSync") && Load(gl.DeleteSync, "glDeleteSync")))
        noStreaming();
    // Framebuffer objects come with GL 3.0 or the ARB extension.
    if (major < 3 && !HasGlExtension("GL_ARB_framebuffer_object"))
        ok = false;
    // A 2.x context without the framebuffer extension fails even if every lookup gave an address.
    return ok;
}

// Looks for the name as a whole word in the space-separated list. Core profiles give no such
// string, so there the answer is false and only the version tests count.
bool HasGlExtension(const char* name) {
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all)
        return false;
    const size_t len = std::strlen(name);
    // A hit inside a longer name is skipped and the search goes on behind it. The step is the
    // length of the name, which must therefore not be empty.
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += len) {
        // The test for the start of the list comes first, so p[-1] is never read in front of the
        // string.
        const bool startOk = p == all || p[-1] == ' ';
        const bool endOk = p[len] == '\0' || p[len] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}

} // namespace d3d8gl
