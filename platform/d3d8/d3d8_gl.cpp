// The GL backend of the Direct3D 8 stand-in: OpenGL 3.3 core on Mesa, on the
// caller's SDL window (created with SDL_WINDOW_OPENGL) or, without one,
// headless through EGL with no display. The back buffer is a framebuffer
// object of the presented size, so it can be read back at any time and
// outlives Present (the screen dump reads the frame last presented).
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include "platform/d3d8/d3d8_device.h"
#include "platform/d3d8/d3d8_pixels.h"
#include "platform/d3d8/d3d8_shader.h"
#include "platform/win32/win32_base.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// A stage takes two texture units, s for a 2D texture and kStages + s for a cube, so units 0 to 3
// and 4 to 7 are in use. The GLSL texts and the key structs spell the same four out by hand, so a
// change here has to be made in them as well.
const int kStages = 4;

// The format must hold exactly one %s, because detail is the only argument passed. Callers with
// nothing to add still end their text in %s and give an empty string. A null detail prints as
// nothing, and the line is cut at 2047 characters.
void GLLog(const char *format, const char *detail)
{
    char text[2048];
    snprintf(text, sizeof text, format, detail ? detail : "");
    OutputDebugStringA(text);
}

// ---------------------------------------------------------------- shaders

// The fixed-function programs are built per draw state: the states that
// choose a path (uPretransformed, uLighting and the lights' kinds, the
// coordinate sources, the stage operations and arguments, fog and the alpha
// test) are constants of each program's text, declared before it, so the
// compiler keeps only the path taken. One program of uniforms ran every
// operation's test, all eight texture reads and the discard for every
// pixel, which on a software rasteriser cost most of the frame.
const char *const kVertexShader = R"(
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec4 aTex0;
layout(location = 4) in vec4 aTex1;
layout(location = 5) in vec4 aTex2;
layout(location = 6) in vec4 aTex3;
layout(location = 7) in vec3 aNormal;
uniform vec2 uBackSize;
uniform vec2 uViewportSize;
uniform mat4 uWorldViewProj;
// Fixed-function lighting, in view space: up to eight enabled lights
// (types 1 point, 2 spot, 3 directional), the material and the sources of
// its diffuse, ambient and emissive colours (0 material, 1 vertex diffuse,
// 2 vertex specular).
uniform mat4 uWorldView;
uniform mat3 uNormalMatrix;
uniform vec4 uLightDiffuse[8];
uniform vec4 uLightAmbient[8];
uniform vec3 uLightPosition[8];
uniform vec3 uLightDirection[8];
uniform float uLightRange[8];
uniform vec3 uLightAttenuation[8];
uniform vec3 uLightSpot[8];  // cos(theta / 2), cos(phi / 2), falloff
uniform vec4 uMaterialDiffuse;
uniform vec4 uMaterialAmbient;
uniform vec4 uMaterialEmissive;
uniform vec4 uAmbient;
// Per stage: the coordinate set (low bits of its index) or the camera-space
// reflection vector (generation 3), then the stage's texture matrix when
// its transform counts 2 or more components.
uniform mat4 uTexMatrix[4];
uniform vec2 uFogRange;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec4 vTex[4];
out float vFog;

vec4 Source(int source, vec4 material)
{
    return source == 1 ? aDiffuse : source == 2 ? aSpecular : material;
}

vec4 Lit(vec3 p)
{
    vec3 n = uNormalMatrix * aNormal;
    if (uNormalize != 0 && dot(n, n) > 0.0) n = normalize(n);
    vec4 cd = Source(uSources.x, uMaterialDiffuse);
    vec4 ca = Source(uSources.y, uMaterialAmbient);
    vec4 ce = Source(uSources.z, uMaterialEmissive);
    vec3 ambient = uAmbient.rgb;
    vec3 diffuse = vec3(0.0);
    for (int i = 0; i < uLightCount; ++i) {
        vec3 l;
        float k = 1.0;
        if (uLightType[i] == 3) {
            l = -normalize(uLightDirection[i]);
        } else {
            vec3 toLight = uLightPosition[i] - p;
            float d = length(toLight);
            if (d > uLightRange[i]) continue;
            l = d > 0.0 ? toLight / d : vec3(0.0);
            float a = uLightAttenuation[i].x + uLightAttenuation[i].y * d + uLightAttenuation[i].z * d * d;
            k = a > 0.0 ? 1.0 / a : 1.0;
            if (uLightType[i] == 2) {
                float rho = dot(normalize(uLightDirection[i]), -l);
                vec3 spot = uLightSpot[i];
                if (rho <= spot.y) k = 0.0;
                else if (rho < spot.x) k *= pow((rho - spot.y) / (spot.x - spot.y), spot.z);
            }
        }
        ambient += uLightAmbient[i].rgb * k;
        diffuse += uLightDiffuse[i].rgb * max(dot(n, l), 0.0) * k;
    }
    return vec4(clamp(ce.rgb + ca.rgb * ambient + cd.rgb * diffuse, 0.0, 1.0), clamp(cd.a, 0.0, 1.0));
}

void main()
{
    if (uPretransformed != 0) {
        // Screen pixels with centres on integers, y down; w from rhw keeps
        // texturing perspective-correct.
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec2 ndc = vec2((aPosition.x + 0.5) / uBackSize.x * 2.0 - 1.0, 1.0 - (aPosition.y + 0.5) / uBackSize.y * 2.0);
        gl_Position = vec4(ndc * w, (aPosition.z * 2.0 - 1.0) * w, w);
    } else {
        // Direct3D's pixel centres lie on integer screen coordinates, GL's
        // half a pixel further: move right and down by half a pixel.
        vec4 clip = uWorldViewProj * vec4(aPosition.xyz, 1.0);
        gl_Position = vec4(clip.x + clip.w / uViewportSize.x, clip.y - clip.w / uViewportSize.y,
                           clip.z * 2.0 - clip.w, clip.w);
    }
    vec3 p = (uWorldView * vec4(aPosition.xyz, 1.0)).xyz;
    vDiffuse = aDiffuse;
    vSpecular = aSpecular;
    if (uPretransformed == 0 && uLighting != 0) {
        // No light here has a specular colour: the lit specular is black,
        // its alpha the vertex's own.
        vDiffuse = Lit(p);
        vSpecular = vec4(0.0, 0.0, 0.0, aSpecular.a);
    }
    vFog = aSpecular.a;
    if (uPretransformed == 0 && uFogDepth != 0) {
        float span = uFogRange.y - uFogRange.x;
        vFog = span != 0.0 ? clamp((uFogRange.y - p.z) / span, 0.0, 1.0) : (p.z < uFogRange.y ? 1.0 : 0.0);
    }
    vec4 sets[4] = vec4[4](aTex0, aTex1, aTex2, aTex3);
    for (int s = 0; s < 4; ++s) {
        vec4 t;
        if (uTexGen[s] == 3 && uPretransformed == 0) {
            // The eye's ray to the vertex reflected about the normal, both
            // of unit length: a unit vector in camera axes.
            vec3 n = uNormalMatrix * aNormal;
            n = dot(n, n) > 0.0 ? normalize(n) : n;
            vec3 e = dot(p, p) > 0.0 ? normalize(p) : vec3(0.0, 0.0, 1.0);
            t = vec4(e - 2.0 * dot(n, e) * n, 1.0);
        } else {
            int set = uTexSet[s];
            t = sets[set];
            // A transformed set reads 1 after its last component and 0
            // beyond it, so a 2D set takes its offset from the third row.
            int size = uTexSize[set];
            if (uTexCount[s] != 0 && size < 4) {
                if (size <= 1) t.y = size == 1 ? 1.0 : 0.0;
                if (size <= 2) t.z = size == 2 ? 1.0 : 0.0;
                t.w = size == 3 ? 1.0 : 0.0;
            }
        }
        if (uTexCount[s] != 0) t = uTexMatrix[s] * t;
        vTex[s] = t;
    }
}
)";

// The texture stages' program. Operation and argument numbers are the
// device's own values, constants of each program.
const char *const kFragmentHeader = R"(
in vec4 vDiffuse;
in vec4 vSpecular;
in vec4 vTex[4];
in float vFog;
uniform sampler2D uTex0;
uniform sampler2D uTex1;
uniform sampler2D uTex2;
uniform sampler2D uTex3;
// A stage with a cube texture samples it (units 4 to 7) along its
// coordinates' direction.
uniform samplerCube uCube0;
uniform samplerCube uCube1;
uniform samplerCube uCube2;
uniform samplerCube uCube3;
uniform vec4 uFactor;
out vec4 fragColour;

)";
// The stages form a chain: current starts as the vertex diffuse and each stage's result feeds the
// next, until a colour operation of 1 ends it. An alpha operation of 1 passes the incoming alpha
// on unchanged. Operation 24, the dot product, puts its scalar into alpha too and overrides the
// stage's alpha operation. Specular is added after the last stage, and D3D8Finish gets the sum.
const char *const kFragmentMain = R"(
vec4 Arg(int arg, vec4 current, vec4 tex)
{
    int sel = arg & 15;
    vec4 v = sel == 0 ? vDiffuse : sel == 1 ? current : sel == 2 ? tex : sel == 3 ? uFactor : sel == 4 ? vSpecular : current;
    if ((arg & 16) != 0) v = vec4(1.0) - v;
    if ((arg & 32) != 0) v = vec4(v.a);
    return v;
}

vec4 Op(int op, vec4 a, vec4 b, vec4 current, vec4 tex)
{
    if (op == 2) return a;
    if (op == 3) return b;
    if (op == 4) return a * b;
    if (op == 5) return clamp(a * b * 2.0, 0.0, 1.0);
    if (op == 6) return clamp(a * b * 4.0, 0.0, 1.0);
    if (op == 7) return clamp(a + b, 0.0, 1.0);
    if (op == 8) return clamp(a + b - 0.5, 0.0, 1.0);
    if (op == 9) return clamp((a + b - 0.5) * 2.0, 0.0, 1.0);
    if (op == 10) return clamp(a - b, 0.0, 1.0);
    if (op == 11) return clamp(a + b - a * b, 0.0, 1.0);
    if (op == 12) return mix(b, a, vDiffuse.a);
    if (op == 13) return mix(b, a, tex.a);
    if (op == 14) return mix(b, a, uFactor.a);
    if (op == 15) return clamp(a + b * (1.0 - tex.a), 0.0, 1.0);
    if (op == 16) return mix(b, a, current.a);
    if (op == 18) return clamp(vec4(a.rgb + a.a * b.rgb, a.a), 0.0, 1.0);
    if (op == 19) return clamp(vec4(a.rgb * b.rgb, a.a + b.a), 0.0, 1.0);
    if (op == 20) return clamp(vec4((1.0 - a.a) * b.rgb + a.rgb, a.a), 0.0, 1.0);
    if (op == 21) return clamp(vec4((1.0 - a.rgb) * b.rgb, a.a + b.a), 0.0, 1.0);
    if (op == 24) return vec4(clamp(4.0 * dot(a.rgb - 0.5, b.rgb - 0.5), 0.0, 1.0));
    return current;
}

void main()
{
    vec4 tex[4];
    tex[0] = uCube.x != 0 ? texture(uCube0, vTex[0].xyz) : texture(uTex0, vTex[0].xy);
    tex[1] = uCube.y != 0 ? texture(uCube1, vTex[1].xyz) : texture(uTex1, vTex[1].xy);
    tex[2] = uCube.z != 0 ? texture(uCube2, vTex[2].xyz) : texture(uTex2, vTex[2].xy);
    tex[3] = uCube.w != 0 ? texture(uCube3, vTex[3].xyz) : texture(uTex3, vTex[3].xy);
    vec4 current = vDiffuse;
    for (int s = 0; s < 4; ++s) {
        if (uColorOp[s] == 1) break;
        vec4 c = Op(uColorOp[s], Arg(uColorArg1[s], current, tex[s]), Arg(uColorArg2[s], current, tex[s]), current, tex[s]);
        float a = current.a;
        if (uAlphaOp[s] != 1)
            a = Op(uAlphaOp[s], Arg(uAlphaArg1[s], current, tex[s]), Arg(uAlphaArg2[s], current, tex[s]), current, tex[s]).a;
        current = vec4(c.rgb, uColorOp[s] == 24 ? c.a : a);
    }
    if (uSpecular != 0) current.rgb = clamp(current.rgb + vSpecular.rgb, 0.0, 1.0);
    fragColour = D3D8Finish(current);
}
)";

// What picks a fixed-function vertex program's path; zero where unused.
// Bytes only, so keys compare as memory.
struct VertexKey {
    // FillVertexKey returns early for pretransformed vertices, so lighting, lights, sources and
    // fog stay zero and changes to those states build no further programs for them.
    uint8_t pretransformed, lighting, normalize, lightCount, fogDepth;
    // The types of the enabled lights, packed to the front. Slot n here and slot n of the arrays
    // ApplyLighting fills must be the same light, so both walk the light list in the same order
    // and stop at eight.
    uint8_t lightType[8];
    uint8_t sources[3];  // diffuse, ambient, emissive
    // The ranges after FillVertexKey: texSet 0 to 3, texGen 0 or 3, texCount 0 (no transform) or 2
    // to 4.
    uint8_t texSet[4], texGen[4], texCount[4];
    uint8_t texSize[4];  // floats per coordinate set
};

// What picks a fragment program's path: the stages (the stage program
// only), the stages' cube textures, specular, fog and the alpha test.
struct FragmentKey {
    // These stay zero when a pixel shader is set, so changing a stage state then compiles nothing
    // new. In the stage program, a stage at or after the first disabled one holds only
    // D3DTOP_DISABLE as its colour operation, which makes all its leftover settings share one key.
    uint8_t colorOp[4], alphaOp[4], colorArg1[4], colorArg2[4], alphaArg1[4], alphaArg2[4];
    uint8_t cube[4];
    uint8_t specular, fog, alphaFunc;
};

// Orders cache keys by shader handle, then by the raw bytes of the state. The byte order has no
// meaning beyond being consistent. It relies on Key having no padding and on every byte being
// written, which is why the fill functions clear the whole struct first; a stray byte would make
// equal states miss each other and compile again.
template <class Key>
struct KeyLess {
    bool operator()(const std::pair<DWORD, Key> &a, const std::pair<DWORD, Key> &b) const
    {
        if (a.first != b.first) return a.first < b.first;
        return memcmp(&a.second, &b.second, sizeof(Key)) < 0;
    }
};

// A state as a key byte: operation numbers and comparison functions past
// 254 are all unknown to the programs, which treat every unknown one alike.
uint8_t KeyByte(DWORD v) { return v > 254 ? 255 : (uint8_t)v; }

// A texture argument keeps the bits the stage program reads: the
// selector and the complement and alpha-replicate flags.
uint8_t ArgByte(DWORD v) { return (uint8_t)(v & 0x3f); }

// Appends one GLSL constant declaration made from n key bytes. The form follows n: a plain int for
// one, an ivec for up to four, an int array beyond that, since GLSL vectors end at four
// components. The longest line, eight values of up to three digits, fits the buffer.
void Constant(std::string *out, const char *name, const uint8_t *v, int n)
{
    char text[160];
    if (n == 1) {
        snprintf(text, sizeof text, "const int %s = %d;\n", name, v[0]);
    } else if (n <= 4) {
        // Each write continues at the end of the last, and the separator is left out before the
        // first value. For uSources holding 1, 0, 0 the line becomes: const ivec3 uSources =
        // ivec3(1, 0, 0);
        int at = snprintf(text, sizeof text, "const ivec%d %s = ivec%d(", n, name, n);
        for (int i = 0; i < n; ++i) at += snprintf(text + at, sizeof text - at, i ? ", %d" : "%d", v[i]);
        snprintf(text + at, sizeof text - at, ");\n");
    } else {
        int at = snprintf(text, sizeof text, "const int %s[%d] = int[%d](", name, n, n);
        for (int i = 0; i < n; ++i) at += snprintf(text + at, sizeof text - at, i ? ", %d" : "%d", v[i]);
        snprintf(text + at, sizeof text - at, ");\n");
    }
    *out += text;
}

// The names must match those kVertexShader reads, since that text uses these constants without
// declaring them. A new key field that picks a path needs a line here, or two keys would differ
// while their programs are the same.
std::string VertexConstants(const VertexKey &k)
{
    std::string out;
    Constant(&out, "uPretransformed", &k.pretransformed, 1);
    Constant(&out, "uLighting", &k.lighting, 1);
    Constant(&out, "uNormalize", &k.normalize, 1);
    Constant(&out, "uLightCount", &k.lightCount, 1);
    Constant(&out, "uLightType", k.lightType, 8);
    Constant(&out, "uSources", k.sources, 3);
    Constant(&out, "uTexSet", k.texSet, 4);
    Constant(&out, "uTexGen", k.texGen, 4);
    Constant(&out, "uTexCount", k.texCount, 4);
    Constant(&out, "uTexSize", k.texSize, 4);
    Constant(&out, "uFogDepth", &k.fogDepth, 1);
    return out;
}

// The fog and alpha-test constants every fragment program's finish reads.
std::string FinishConstants(const FragmentKey &k)
{
    std::string out;
    Constant(&out, "uFog", &k.fog, 1);
    Constant(&out, "uAlphaFunc", &k.alphaFunc, 1);
    return out;
}

// Only the stage program gets these. A translated pixel shader is given FinishConstants alone,
// because its own code takes the place of the stages and of the specular add.
std::string StageConstants(const FragmentKey &k)
{
    std::string out;
    Constant(&out, "uCube", k.cube, 4);
    Constant(&out, "uColorOp", k.colorOp, 4);
    Constant(&out, "uAlphaOp", k.alphaOp, 4);
    Constant(&out, "uColorArg1", k.colorArg1, 4);
    Constant(&out, "uColorArg2", k.colorArg2, 4);
    Constant(&out, "uAlphaArg1", k.alphaArg1, 4);
    Constant(&out, "uAlphaArg2", k.alphaArg2, 4);
    Constant(&out, "uSpecular", &k.specular, 1);
    return out + FinishConstants(k);
}

// The uniforms a draw sets, their locations looked up once per program.
enum Uniform {
    // The order must stay in step with kUniformNames, which is indexed by these values; a name out
    // of place would send one uniform's values to another's location.
    kUBackSize,
    kUViewportSize,
    kUWorldViewProj,
    kUWorldView,
    kUNormalMatrix,
    kULightDiffuse,
    kULightAmbient,
    kULightPosition,
    kULightDirection,
    kULightRange,
    kULightAttenuation,
    kULightSpot,
    kUMaterialDiffuse,
    kUMaterialAmbient,
    kUMaterialEmissive,
    kUAmbient,
    kUTexMatrix,
    kUFogRange,
    kUFactor,
    kUFogColour,
    kUAlphaRef,
    kUVertexConstants,
    kUPixelConstants,
    kUniformCount
};
// The names vc and pc do not occur in the fixed-function texts above. A name a program does not
// use, or that the compiler dropped, gets location -1, and SetUniform skips it, so callers need
// not know which uniforms a program kept.
const char *const kUniformNames[kUniformCount] = {
    "uBackSize",     "uViewportSize",     "uWorldViewProj",   "uWorldView",       "uNormalMatrix",
    "uLightDiffuse", "uLightAmbient",     "uLightPosition",   "uLightDirection",  "uLightRange",
    "uLightAttenuation", "uLightSpot",    "uMaterialDiffuse", "uMaterialAmbient", "uMaterialEmissive",
    "uAmbient",      "uTexMatrix",        "uFogRange",        "uFactor",          "uFogColour",
    "uAlphaRef",     "vc",                "pc"};

// One entry per pair of shader objects. A name of 0 records a pair that failed to link, so the
// pair is not tried again. GL keeps uniform values with the program, which is why the held copies
// live here and not in the device.
struct LinkedProgram {
    GLuint name = 0;
    GLint location[kUniformCount] = {};
    // The values last given to each uniform, so a draw sets only those
    // that changed (uniforms belong to their program).
    std::vector<float> held[kUniformCount];
};

// How a uniform's floats are handed to GL.
enum UniformShape { kVec1 = 1, kVec2 = 2, kVec3 = 3, kVec4 = 4, kMat3 = 9, kMat4 = 16 };

// The fixed GL state a draw sets, as GL holds it after the last draw, so a
// draw makes only the calls that change something. The parameters of a
// test switched off stay as GL still holds them.
struct DrawState {
    // The zeros here are not GL's own defaults. The struct says nothing about GL until
    // SetDrawState has applied it once in full, which mHeldKnown records.
    GLuint framebuffer = 0;
    GLint viewport[4] = {};
    double depthRange[2] = {};
    bool depthTest = false;
    GLenum depthFunc = 0;
    GLboolean depthMask = GL_FALSE;
    bool blend = false;
    GLenum blendSrc = 0, blendDst = 0, blendEquation = 0;
    bool cull = false;
    GLenum cullFace = 0;
    GLenum polygonMode = 0;
    bool stencil = false;
    GLenum stencilFunc = 0;
    GLint stencilRef = 0;
    GLuint stencilMask = 0;
    GLenum stencilFail = 0, stencilZFail = 0, stencilPass = 0;
    GLuint stencilWriteMask = 0;
    GLboolean colourMask[4] = {};
    GLuint program = 0;
};

// Returns 0 on failure, after logging the first 400 characters of the driver's message and
// deleting the object, so callers test one value and own nothing when it fails.
GLuint CompileShader(GLenum kind, const char *source)
{
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[1024];
        glGetShaderInfoLog(s, sizeof info, nullptr, info);
        GLLog("D3D8GL: shader compile failed: %.400s\n", info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// The operations the stage program carries out.
bool StageOpSupported(DWORD op)
{
    // Must agree with the cases of Op in kFragmentMain. An operation missing there returns
    // current, so a draw would go on without it; BackendValidate uses this test to report such an
    // operation instead.
    return op >= D3DTOP_DISABLE && op <= D3DTOP_DOTPRODUCT3 && op != D3DTOP_PREMODULATE &&
           op != D3DTOP_BUMPENVMAP && op != D3DTOP_BUMPENVMAPLUMINANCE;
}

// The INV factors are one minus the named value. A value outside the list blends as ONE.
GLenum BlendFactor(DWORD f)
{
    switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// The default covers D3DCMP_ALWAYS as well as unknown values, so an unset or odd function lets
// everything pass.
GLenum CompareFunc(DWORD f)
{
    switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// The names cross over: Direct3D's INCRSAT and DECRSAT stop at the ends of the range, which GL
// calls INCR and DECR, while Direct3D's INCR and DECR wrap round, which GL calls INCR_WRAP and
// DECR_WRAP. At 255 in the 8-bit stencil, INCRSAT stays at 255 and INCR goes to 0. The default
// covers KEEP.
GLenum StencilOp(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// Modes other than clamp and mirror repeat. The profile offers wrap, mirror and clamp alone.
GLenum AddressMode(DWORD a)
{
    return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : a == D3DTADDRESS_MIRROR ? GL_MIRRORED_REPEAT : GL_REPEAT;
}

// The default covers triangle lists. No vertex reordering is needed, since each Direct3D primitive
// type here has a GL counterpart that reads its vertices in the same order.
GLenum PrimitiveMode(D3DPRIMITIVETYPE t)
{
    switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// ----------------------------------------------------------------- profile

D3D8Profile BuildGLProfile()
{
    D3D8Profile p = {};
    strcpy(p.identifier.Driver, "OpenGL");
    strcpy(p.identifier.Description, "OpenGL 3.3 on Mesa");
    p.identifier.VendorId = 0x0001;
    p.identifier.DeviceId = 1;
    // The fallback when SDL's video part is not running, as in a headless run, or when the display
    // reports no usable size.
    p.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    // Without this test the SDL display calls below would fail for want of a video driver. The
    // check does not start SDL's video part itself, so a headless caller stays headless.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_DisplayMode desk;
        // The offscreen driver reports one display of no size; such modes
        // are not modes.
        if (SDL_GetDesktopDisplayMode(0, &desk) == 0 && desk.w > 0 && desk.h > 0)
            p.desktop = {(UINT)desk.w, (UINT)desk.h, (UINT)desk.refresh_rate, D3DFMT_X8R8G8B8};
        int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0)
                p.modes.push_back({(UINT)m.w, (UINT)m.h, (UINT)m.refresh_rate, D3DFMT_X8R8G8B8});
        }
    }
    // Full screen is a back buffer of the mode's size shown scaled in the
    // window, so the usual sizes are offered whatever the display lists:
    // headless there are none, and a display may list only its own shape
    // (5:4, say).
    const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 960}, {1600, 900}, {1920, 1080}};
    // Adds a size only when no listed mode has the same width and height, whatever its refresh
    // rate. A display that lists 1280x720 at 144 Hz therefore gets no second 1280x720 at 60.
    for (auto &s : sizes) {
        bool listed = false;
        for (const D3DDISPLAYMODE &m : p.modes) listed |= m.Width == s[0] && m.Height == s[1];
        if (!listed) p.modes.push_back({s[0], s[1], 60, D3DFMT_X8R8G8B8});
    }
    // What the backend carries out, no more: pre-transformed and
    // transformed vertices with fixed-function diffuse and ambient lighting
    // of up to eight lights (no specular highlights), four texture stages of
    // the stage program with 2D or cube textures, camera-space reflection
    // coordinates and texture transforms, vertex fog from the specular alpha
    // or from view depth; vertex shaders 1.1 and pixel shaders 1.0
    // translated into GLSL.
    D3DCAPS8 c = {};
    // What is claimed here has to match what the draw path does, since a program picks its
    // rendering path from these bits. The LOD bias, for example, is carried out by SetSampler, the
    // blend operations and colour write mask by ApplyStates, and the cube maps by the second group
    // of units.
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_DYNAMICTEXTURES;
    c.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CULLNONE |
                          D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_BLENDOP;
    c.RasterCaps = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_MIPMAPLODBIAS;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_CUBEMAP;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                          D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.CubeTextureFilterCaps = c.TextureFilterCaps;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP;
    // A narrower set than StageOpSupported accepts: the stage program also carries out operations
    // such as ADDSIGNED and SUBTRACT that are not announced here.
    c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                      D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X | D3DTEXOPCAPS_ADD |
                      D3DTEXOPCAPS_BLENDTEXTUREALPHA | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR |
                      D3DTEXOPCAPS_DOTPRODUCT3;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxAnisotropy = 1;
    c.GuardBandLeft = c.GuardBandTop = -8192.0f;
    c.GuardBandRight = c.GuardBandBottom = 8191.0f;
    // Both limits come from kStages because each stage of the stage program can read its own
    // texture.
    c.MaxTextureBlendStages = kStages;
    c.MaxSimultaneousTextures = kStages;
    // The same eight as the light arrays in kVertexShader and ApplyLighting and the loops that
    // gather enabled lights. The four places must change together.
    c.MaxActiveLights = 8;
    c.MaxStreams = 1;
    c.MaxPrimitiveCount = 0xfffff;
    c.MaxVertexIndex = 0xffffff;
    c.VertexShaderVersion = D3DVS_VERSION(1, 1);
    // BackendDraw sends this many vertex constants to a vertex shader. The device stores 256, but
    // those past 95 do not reach the program.
    c.MaxVertexShaderConst = 96;
    c.PixelShaderVersion = D3DPS_VERSION(1, 0);
    c.DeviceType = D3DDEVTYPE_HAL;
    // Only the HAL type is filled in; the other device types keep the zeroed entries and so count
    // as absent.
    p.hasDevice[D3DDEVTYPE_HAL] = true;
    p.caps[D3DDEVTYPE_HAL] = c;
    p.displayFormats = D3D8_FORMAT_BIT(D3DFMT_X8R8G8B8) | D3D8_FORMAT_BIT(D3DFMT_A8R8G8B8);
    // One bit per format. Any of these can be offered because BackendTextureChanged unpacks texels
    // to 32-bit BGRA before GL sees them, so the GL side needs no support for DXT or the 16-bit
    // layouts.
    for (D3DFORMAT f : {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                        D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_DXT1, D3DFMT_DXT3})
        p.textureFormats |= D3D8_FORMAT_BIT(f);
    p.cubeFormats = D3D8_FORMAT_BIT(D3DFMT_A8R8G8B8) | D3D8_FORMAT_BIT(D3DFMT_X8R8G8B8) |
                    D3D8_FORMAT_BIT(D3DFMT_R5G6B5) | D3D8_FORMAT_BIT(D3DFMT_A4R4G4B4);
    p.renderTargetFormats = p.displayFormats;
    // Whichever of these is asked for, CreateBackBuffer makes a 24-bit depth buffer with 8 bits of
    // stencil.
    p.depthFormats = D3D8_FORMAT_BIT(D3DFMT_D24S8) | D3D8_FORMAT_BIT(D3DFMT_D24X8) | D3D8_FORMAT_BIT(D3DFMT_D16);
    return p;
}

// Holds the profile built once in the constructor, so the mode list is the one SDL gave at that
// time and does not follow later display changes. SDL's video part has to be running before
// construction for the real desktop mode to be listed.
class GLDirect3D final : public D3D8Direct3D {
public:
    GLDirect3D() : D3D8Direct3D(false), mProfile(BuildGLProfile()) {}
    const D3D8Profile &Profile() override { return mProfile; }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window *focusWindow, DWORD behaviour,
                         D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device) override;

private:
    D3D8Profile mProfile;
};

class GLDevice;
// The device whose context is current, or null. It is one variable for the whole process, so GL
// work on devices is expected to come from one thread; MakeCurrent trusts it without asking SDL or
// EGL.
GLDevice *gCurrentDevice = nullptr;

// Turns the checked state of D3D8Device into GL calls. A draw builds keys from the state, finds or
// makes the program for them, sends fixed state and uniforms, then attributes, then the vertices.
// Several caches mirror what GL holds so that unchanged things are not sent again; code that
// changes GL state outside the draw path must mark the matching cache as unknown, or a later draw
// skips a call it needs.
class GLDevice final : public D3D8Device {
public:
    GLDevice(D3D8Direct3D *d3d, D3DDEVTYPE type, DWORD flags, SDL_Window *focus)
        : D3D8Device(d3d, type, flags), mFocus(focus)
    {
    }
    ~GLDevice() override;

    HRESULT BackendCreate(const D3DPRESENT_PARAMETERS &params) override;
    HRESULT BackendReset(const D3DPRESENT_PARAMETERS &params) override;
    HRESULT BackendPresent() override;
    void BackendClear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                      DWORD stencil) override;
    void BackendDraw(const D3D8DrawCall &call) override;
    void BackendReadBackBuffer(D3D8Level *level) override;
    void BackendTextureCreated(D3D8TexStore *store, D3DPOOL pool) override;
    void BackendTextureDestroyed(D3D8TexStore *store) override;
    void BackendTextureChanged(D3D8TexStore *store, uint32_t face, uint32_t level) override;
    HRESULT BackendValidate(DWORD *passes) override;
    HRESULT BackendCooperativeLevel() override { return D3D_OK; }

private:
    bool MakeCurrent();
    bool CreateContext();
    bool CreateObjects();
    void DestroyObjects();
    bool CreateBackBuffer(const D3DPRESENT_PARAMETERS &params);
    void DestroyBackBuffer();
    void ApplyStates(bool pretransformed);
    void SetDrawState(const DrawState &want);
    // Forgets what the draws set, where other code sets GL state itself.
    void ForgetDrawState() { mHeldKnown = false; }
    void SetUniform(Uniform u, UniformShape shape, GLsizei count, const float *v);
    void SetUniform4(Uniform u, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        SetUniform(u, kVec4, 1, v);
    }
    // The backend's copy of a buffer, brought up to date; 0 when it keeps
    // none (buffers rewritten every frame are copied per draw).
    GLuint BufferCopy(D3D8Resource *source, D3D8Buffer *buffer, GLenum target);
    void BindArrayBuffer(GLuint buffer);
    void BackendBufferDestroyed(D3D8Buffer *buffer) override;
    void ApplyLighting(const D3D8VertexLayout &layout);
    void ApplyTexCoords();
    void SetFixedAttributes(const D3D8VertexLayout &layout, GLsizei stride);
    void SetShaderAttributes(const std::vector<D3D8VertexElement> &elements, GLsizei stride);
    void FillVertexKey(const D3D8VertexLayout &layout, VertexKey *key) const;
    void FillFragmentKey(bool stages, FragmentKey *key) const;
    GLuint VertexObject(DWORD vs, const VertexKey &key);
    GLuint FragmentObject(DWORD ps, const FragmentKey &key);

    // The window given to CreateDevice, used when the present parameters name none. If both are
    // null the device runs on EGL without a surface.
    SDL_Window *mFocus;
    SDL_Window *mWindow = nullptr;
    bool mUnseen = false;  // the window is on a driver that shows nothing
    // A device has either this context or the EGL one below, chosen in CreateContext by whether
    // there is a window. MakeCurrent and the destructor tell the two apart by which is set.
    SDL_GLContext mSdlContext = nullptr;
    EGLDisplay mEglDisplay = EGL_NO_DISPLAY;
    EGLContext mEglContext = EGL_NO_CONTEXT;
    // The framebuffer object standing for the back buffer, with its colour and depth-stencil
    // storage. mDepth stays 0 when no automatic depth buffer was asked for, and this switches off
    // depth test, stencil test and their clears.
    GLuint mFramebuffer = 0, mColour = 0, mDepth = 0;
    LinkedProgram *Program(GLuint vertex, GLuint fragment);
    // The program of the draw in hand, which ApplyStates and SetUniform write to. It points into
    // mPrograms; a std::map does not move its entries on insertion, so the pointer holds until
    // DestroyObjects clears the map.
    LinkedProgram *mProgram = nullptr;
    // mVbo and mIbo are refilled by draws whose data has no kept copy on the GL side.
    GLuint mVao = 0, mVbo = 0, mIbo = 0;
    // Shader objects by vertex shader (0: fixed function) and state, and
    // programs by their pair of objects; a failed compile or link is kept
    // as 0 so it is tried once.
    std::map<std::pair<DWORD, VertexKey>, GLuint, KeyLess<VertexKey>> mVertexObjects;
    // Keyed by handle and not emptied when a shader is deleted, so a handle has to keep meaning
    // the same function until DestroyObjects clears the caches.
    std::map<std::pair<DWORD, FragmentKey>, GLuint, KeyLess<FragmentKey>> mFragmentObjects;
    std::map<std::pair<GLuint, GLuint>, LinkedProgram> mPrograms;
    GLuint mSamplers[2 * kStages] = {};  // 2D units, then cube units
    // What the draws last bound to each unit and set on each sampler, so a
    // draw makes only the calls that change something: it made some forty
    // texture and sampler calls whatever had changed. Forgotten where other
    // code binds textures or remakes the samplers.
    struct UnitState {
        GLuint texture = 0;
        bool known = false;
    };
    struct SamplerState {
        GLint wrapS = 0, wrapT = 0, mag = 0, min = 0;
        float bias = 0.0f;
        bool known = false;
    };
    // Each unit is followed for one target only: 2D for the first four, cube for the rest.
    UnitState mUnits[2 * kStages];
    SamplerState mSamplerStates[2 * kStages];
    void BindUnit(int unit, GLenum target, GLuint texture);
    void SetSampler(int index, const SamplerState &state);
    void ForgetBindings();
    // Working space shared by the read-back, the texture upload and the rebased indices. Each use
    // sizes it first and is done with it on return, so nothing may expect its contents to last
    // across these calls.
    std::vector<uint32_t> mScratch;
    // World times view of the draw in hand, left by ApplyStates for ApplyTexCoords, which must
    // therefore run after it.
    D3DMATRIX mWorldView = {};
    DrawState mHeld;
    bool mHeldKnown = false;
    // The array buffer bound and what the vertex array's attributes were
    // last set from (vertex format or shader, stride and buffer): draws
    // from one buffer in one format set them once.
    GLuint mArrayBuffer = 0;
    bool mArrayBufferKnown = false;
    struct AttributeKey {
        DWORD shader;
        GLsizei stride;
        GLuint buffer;
        bool operator==(const AttributeKey &o) const
        {
            return shader == o.shader && stride == o.stride && buffer == o.buffer;
        }
    };
    AttributeKey mAttributes = {};
    bool mAttributesKnown = false;
};

// Must succeed before any GL call on this device's objects, so the hooks that touch GL begin with
// it. With a single device this costs one comparison.
bool GLDevice::MakeCurrent()
{
    if (gCurrentDevice == this) return true;
    // SDL reports success as 0 and EGL as EGL_TRUE, hence the two tests. The EGL context is bound
    // without surfaces, which works because drawing goes to the framebuffer object.
    bool ok = mSdlContext ? SDL_GL_MakeCurrent(mWindow, mSdlContext) == 0
                          : eglMakeCurrent(mEglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mEglContext) == EGL_TRUE;
    if (ok) gCurrentDevice = this;
    return ok;
}

// Mesa's software driver copies its state into fresh memory whenever a
// draw follows a change of texture, and frees it again; with glibc's default
// thresholds that memory goes back to the system and is mapped anew on every
// switch, which made a frame of many small textured draws several times
// slower. Keeping a generous top of the heap avoids the round trips.
static void KeepDriverMemory()
{
    // The malloc settings apply to the whole process, so the first device sets them and later ones
    // have nothing to do. The call comes before the context is made so that the driver's
    // allocations fall under them from the start.
    static bool kept = false;
    if (kept) return;
    kept = true;
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
}

bool GLDevice::CreateContext()
{
    KeepDriverMemory();
    if (mWindow) {
        // SDL reads these attributes when the context is created, so they have to be set before
        // SDL_GL_CreateContext.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        mSdlContext = SDL_GL_CreateContext(mWindow);
        if (!mSdlContext) {
            GLLog("D3D8GL: no GL context on the window: %s\n", SDL_GetError());
            return false;
        }
        // SDL leaves a newly created context current, so this is only recorded here and
        // MakeCurrent is not needed.
        gCurrentDevice = this;
        return true;
    }
    // The call comes from an EGL extension and has to be looked up at run time. A null result
    // means it is not there and is handled like a display that cannot be opened.
    auto getDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    mEglDisplay = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (mEglDisplay == EGL_NO_DISPLAY || !eglInitialize(mEglDisplay, &major, &minor)) {
        GLLog("D3D8GL: no EGL display without a window%s\n", "");
        // Puts the handle back to none, so that nothing later takes a display that did not
        // initialise for a working one.
        mEglDisplay = EGL_NO_DISPLAY;
        return false;
    }
    // EGL makes OpenGL ES contexts unless told otherwise, so this must come before
    // eglCreateContext.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    mEglContext = eglCreateContext(mEglDisplay, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (mEglContext == EGL_NO_CONTEXT) {
        GLLog("D3D8GL: EGL context creation failed%s\n", "");
        return false;
    }
    // Cleared so that MakeCurrent really binds the new context and does not trust an earlier
    // record.
    gCurrentDevice = nullptr;
    return MakeCurrent();
}

// Used both at creation and after DestroyObjects in a reset. Every new object starts with GL's
// defaults, so the caches that describe the old ones are all marked unknown here.
bool GLDevice::CreateObjects()
{
    // The program of the default state proves the fixed-function texts
    // compile on this driver.
    VertexKey vertex = {};
    FragmentKey fragment = {};
    // Stage 0 multiplies the texture with current, which at the first stage is the vertex diffuse,
    // and takes the texture's alpha. The zeroed vertex key stands for transformed vertices without
    // lighting, depth fog or texture transforms.
    fragment.colorOp[0] = D3DTOP_MODULATE;
    fragment.colorArg1[0] = D3DTA_TEXTURE;
    fragment.colorArg2[0] = fragment.alphaArg2[0] = D3DTA_CURRENT;
    fragment.alphaOp[0] = D3DTOP_SELECTARG1;
    fragment.alphaArg1[0] = D3DTA_TEXTURE;
    for (int s = 1; s < kStages; ++s) fragment.colorOp[s] = fragment.alphaOp[s] = D3DTOP_DISABLE;
    fragment.alphaFunc = D3DCMP_ALWAYS;
    // The program stays in the caches, so the first draw in this state finds it ready. A failure
    // here fails the creation or reset, instead of leaving a device whose draws all come to
    // nothing.
    if (!(mProgram = Program(VertexObject(0, vertex), FragmentObject(0, fragment)))) return false;
    glGenVertexArrays(1, &mVao);
    // The core profile refuses to draw without a vertex array bound. This one stays bound for
    // good, and the attribute settings and index buffer binding the draws make are stored in it.
    glBindVertexArray(mVao);
    glGenBuffers(1, &mVbo);
    glGenBuffers(1, &mIbo);
    glGenSamplers(2 * kStages, mSamplers);
    // A sampler object bound to a unit overrides the filter and wrap settings of the texture
    // itself, so the stage states can differ between units that share one texture.
    for (int s = 0; s < 2 * kStages; ++s) glBindSampler(s, mSamplers[s]);
    ForgetBindings();
    ForgetDrawState();
    mArrayBufferKnown = mAttributesKnown = false;
    // Lets cube filtering blend across the edges between faces; without it the edges show as
    // seams.
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    return true;
}

// Also runs on a device whose creation stopped half way, so each name is tested before it is
// deleted and set to 0 after. Textures and the copies of vertex and index buffers are not touched:
// they belong to their resources and outlive a reset.
void GLDevice::DestroyObjects()
{
    for (auto &p : mPrograms)
        if (p.second.name) glDeleteProgram(p.second.name);
    for (auto &v : mVertexObjects)
        if (v.second) glDeleteShader(v.second);
    for (auto &f : mFragmentObjects)
        if (f.second) glDeleteShader(f.second);
    mPrograms.clear();
    mVertexObjects.clear();
    mFragmentObjects.clear();
    mProgram = nullptr;
    if (mVao) glDeleteVertexArrays(1, &mVao);
    if (mVbo) glDeleteBuffers(1, &mVbo);
    if (mIbo) glDeleteBuffers(1, &mIbo);
    // The samplers are generated in one call, so the first name tells for all of them.
    if (mSamplers[0]) glDeleteSamplers(2 * kStages, mSamplers);
    mVao = mVbo = mIbo = 0;
    memset(mSamplers, 0, sizeof mSamplers);
}

// The shader object of a vertex shader, or of the fixed-function one for
// its state (vs 0); 0 when it does not compile.
GLuint GLDevice::VertexObject(DWORD vs, const VertexKey &key)
{
    // For a vertex shader BackendDraw passes a zeroed key, so each handle has one entry. For the
    // fixed function (handle 0) there is one entry per distinct state.
    const auto k = std::make_pair(vs, key);
    auto found = mVertexObjects.find(k);
    if (found != mVertexObjects.end()) return found->second;
    std::string glsl, error;
    GLuint object = 0;
    if (vs) {
        auto shader = vertexShaders.find(vs);
        if (shader != vertexShaders.end() && D3D8TranslateVertexShader(shader->second.function, &glsl, &error))
            object = CompileShader(GL_VERTEX_SHADER, glsl.c_str());
    } else {
        // The version line must come first in GLSL, and the constants must precede the text that
        // reads them.
        glsl = "#version 330 core\n" + VertexConstants(key) + kVertexShader;
        object = CompileShader(GL_VERTEX_SHADER, glsl.c_str());
    }
    // Stored even when it is 0. Without that, a shader that does not compile would be compiled and
    // logged again at each draw.
    mVertexObjects.emplace(k, object);
    return object;
}

// The shader object of a pixel shader, or of the stage program (ps 0), for
// the state; 0 when it does not compile.
GLuint GLDevice::FragmentObject(DWORD ps, const FragmentKey &key)
{
    const auto k = std::make_pair(ps, key);
    auto found = mFragmentObjects.find(k);
    if (found != mFragmentObjects.end()) return found->second;
    std::string glsl, error;
    GLuint object = 0;
    if (ps) {
        auto shader = pixelShaders.find(ps);
        uint32_t cubes = 0;
        // One bit per stage with a cube texture: cubes on stages 0 and 2 give 1 | 4 = 5. The
        // translator needs this because GLSL fixes the sampler type in the text, so the same pixel
        // shader becomes another object when a stage changes between 2D and cube.
        for (int s = 0; s < kStages; ++s) cubes |= key.cube[s] ? 1u << s : 0u;
        const std::string finish = FinishConstants(key);
        if (shader != pixelShaders.end() && D3D8TranslatePixelShader(shader->second, cubes, &glsl, &error, finish.c_str()))
            object = CompileShader(GL_FRAGMENT_SHADER, glsl.c_str());
    } else {
        // The finish text stands between header and main because main calls D3D8Finish, and GLSL
        // needs a function declared before its use. It takes uFog and uAlphaFunc from the
        // constants in front.
        glsl = "#version 330 core\n" + StageConstants(key) + kFragmentHeader + D3D8FragmentFinishGLSL() + kFragmentMain;
        object = CompileShader(GL_FRAGMENT_SHADER, glsl.c_str());
    }
    mFragmentObjects.emplace(k, object);
    return object;
}

// The program of a pair of shader objects, linked once, with its uniform
// locations; null when either is missing or they do not link.
LinkedProgram *GLDevice::Program(GLuint vertex, GLuint fragment)
{
    // A shader object that failed to compile is 0, so the failure ends here as null and
    // BackendDraw drops the draw.
    if (!vertex || !fragment) return nullptr;
    const auto key = std::make_pair(vertex, fragment);
    auto found = mPrograms.find(key);
    if (found != mPrograms.end()) return found->second.name ? &found->second : nullptr;
    LinkedProgram linked;
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char info[1024];
        glGetProgramInfoLog(program, sizeof info, nullptr, info);
        GLLog("D3D8GL: program link failed: %.400s\n", info);
        glDeleteProgram(program);
    } else {
        linked.name = program;
        // glUniform1i writes to the program in use, so it is made current here. Recording it in
        // mHeld keeps SetDrawState's comparison true to what GL has.
        glUseProgram(program);
        mHeld.program = program;
        const char *samplers[2 * kStages] = {"uTex0",  "uTex1",  "uTex2",  "uTex3",
                                             "uCube0", "uCube1", "uCube2", "uCube3"};
        // Sampler uniforms start at 0, and GL refuses to draw when a 2D and a cube sampler point
        // at the same unit, so they are given separate units once, at link time. Names a program
        // does not use give location -1, which GL ignores.
        for (int s = 0; s < 2 * kStages; ++s) glUniform1i(glGetUniformLocation(program, samplers[s]), s);
        for (int u = 0; u < kUniformCount; ++u) linked.location[u] = glGetUniformLocation(program, kUniformNames[u]);
    }
    // A failed link is stored with name 0, so the lookup above returns null for this pair from
    // then on.
    auto placed = mPrograms.emplace(key, linked).first;
    return placed->second.name ? &placed->second : nullptr;
}

bool GLDevice::CreateBackBuffer(const D3DPRESENT_PARAMETERS &params)
{
    int w = (int)params.BackBufferWidth, h = (int)params.BackBufferHeight;
    // Only the missing dimension is taken from the window. With a width of 800, a height of 0 and
    // a drawable area of 1024x768, the back buffer becomes 800x768.
    if ((w == 0 || h == 0) && mWindow) SDL_GL_GetDrawableSize(mWindow, w == 0 ? &w : nullptr, h == 0 ? &h : nullptr);
    // The last resort, when there is no window to ask or it has no size.
    if (w <= 0) w = 640;
    if (h <= 0) h = 480;
    backWidth = (uint32_t)w;
    backHeight = (uint32_t)h;
    glGenFramebuffers(1, &mFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glGenRenderbuffers(1, &mColour);
    glBindRenderbuffer(GL_RENDERBUFFER, mColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, mColour);
    // Depth and stencil share one buffer and are attached together. Without it, ApplyStates keeps
    // both tests off and BackendClear leaves them alone whatever the flags say.
    if (params.EnableAutoDepthStencil) {
        glGenRenderbuffers(1, &mDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, mDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, mDepth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        GLLog("D3D8GL: back buffer incomplete%s\n", "");
        return false;
    }
    // A new back buffer starts black, as a fresh swap chain does.
    ForgetDrawState();
    // A clear obeys the scissor test and the colour mask, so both are opened first, or leftovers
    // from earlier state could keep part of the buffer from being cleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

void GLDevice::DestroyBackBuffer()
{
    if (mFramebuffer) glDeleteFramebuffers(1, &mFramebuffer);
    if (mColour) glDeleteRenderbuffers(1, &mColour);
    if (mDepth) glDeleteRenderbuffers(1, &mDepth);
    mFramebuffer = mColour = mDepth = 0;
}

HRESULT GLDevice::BackendCreate(const D3DPRESENT_PARAMETERS &params)
{
    // The window named in the parameters wins over the focus window.
    mWindow = params.hDeviceWindow ? params.hDeviceWindow : mFocus;
    // SDL's offscreen driver shows its windows nowhere: copying the frame
    // into one and swapping waited for the rasteriser at every frame, so
    // the next frame's work could not overlap the drawing of this one. The
    // frame is flushed as without a window; the back buffer still holds it
    // for reading.
    const char *driver = mWindow ? SDL_GetCurrentVideoDriver() : nullptr;
    mUnseen = driver && strcmp(driver, "offscreen") == 0;
    // The order matters: the objects need a current context. On failure, whatever was made stays
    // in the members for the destructor to free, which is why the destroy functions accept zeros.
    if (!CreateContext() || !CreateObjects() || !CreateBackBuffer(params)) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT GLDevice::BackendReset(const D3DPRESENT_PARAMETERS &params)
{
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    // Everything the device owns is made anew: the back buffer at its new
    // size and the drawing objects.
    DestroyBackBuffer();
    // The context, the textures and the kept buffer copies survive, so resources need not be
    // uploaded again. The shader caches do not, and programs are built anew as draws ask for them.
    DestroyObjects();
    if (!CreateObjects() || !CreateBackBuffer(params)) return D3DERR_OUTOFVIDEOMEMORY;
    return D3D_OK;
}

GLDevice::~GLDevice()
{
    if (MakeCurrent()) {
        // Resources can outlive the device, so their GL names are deleted and zeroed while the
        // context still exists. This has to happen in this destructor: by the time the base
        // destructor runs, the GL overrides and the context are gone.
        for (D3D8Resource *r : mResources) {
            D3D8TexStore *store = nullptr;
            if (auto *t = dynamic_cast<D3D8Texture *>(r)) store = &t->store;
            if (auto *c = dynamic_cast<D3D8CubeTexture *>(r)) store = &c->store;
            if (store) BackendTextureDestroyed(store);
            // A cross-cast from the resource base to the buffer base, which is null for anything
            // but a vertex or index buffer.
            if (auto *b = dynamic_cast<D3D8Buffer *>(r)) BackendBufferDestroyed(b);
        }
        DestroyBackBuffer();
        DestroyObjects();
    }
    // Cleared before the context goes, so that no later device at the same address is taken for
    // the current one.
    if (gCurrentDevice == this) gCurrentDevice = nullptr;
    if (mSdlContext) SDL_GL_DeleteContext(mSdlContext);
    if (mEglContext != EGL_NO_CONTEXT) {
        // The context is unbound first, since EGL puts off destroying one that is still current.
        eglMakeCurrent(mEglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(mEglDisplay, mEglContext);
    }
}

HRESULT GLDevice::BackendPresent()
{
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    if (mWindow && !mUnseen) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(mWindow, &w, &h);
        // Reading and drawing are bound to different framebuffers for the copy: from the back
        // buffer object to the window's own, which is number 0.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, mFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The scissor test limits a blit too, so it must be off for the whole window to be
        // covered.
        glDisable(GL_SCISSOR_TEST);
        // Scales the back buffer to the window's drawable size, which is how a full-screen mode of
        // 640x480 fills a larger window. Proportions are not kept when the shapes differ.
        glBlitFramebuffer(0, 0, (GLint)backWidth, (GLint)backHeight, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        SDL_GL_SwapWindow(mWindow);
        // Bound again after the swap so that later work goes to the back buffer object, which
        // still holds the frame for reading.
        glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
        ForgetDrawState();
    } else {
        // Nothing is shown, but the queued commands are sent off so the driver can start on them
        // while the caller prepares the next frame. This does not wait for them to finish.
        glFlush();
    }
    return D3D_OK;
}

void GLDevice::BackendClear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    if (!MakeCurrent()) return;
    // The clear sets the framebuffer and write masks itself.
    ForgetDrawState();
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        mask |= GL_COLOR_BUFFER_BIT;
        // glClear obeys the write masks, so each mask is opened for the buffer being cleared; a
        // draw that had switched colour or depth writes off would otherwise make the clear do
        // nothing. The draw state was forgotten above, so the next draw sets the masks it wants
        // again.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The colour is packed as ARGB from the top byte down. For 0xFF804000 this gives red
        // 0.502, green 0.251, blue 0 and alpha 1.
        glClearColor(((colour >> 16) & 0xff) / 255.0f, ((colour >> 8) & 0xff) / 255.0f, (colour & 0xff) / 255.0f,
                     (colour >> 24) / 255.0f);
    }
    if ((flags & D3DCLEAR_ZBUFFER) && mDepth) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glDepthMask(GL_TRUE);
        glClearDepth(z);
    }
    if ((flags & D3DCLEAR_STENCIL) && mDepth) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glStencilMask(0xff);
        glClearStencil((GLint)stencil);
    }
    if (!mask) return;
    // Clearing covers the viewport, or the given rectangles within it.
    glEnable(GL_SCISSOR_TEST);
    // Cuts the rectangle to the viewport and skips it when nothing remains, since GL rejects a
    // negative scissor size. The right and bottom edges are exclusive.
    auto clearRect = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        int32_t vx1 = (int32_t)viewport.X, vy1 = (int32_t)viewport.Y;
        int32_t vx2 = vx1 + (int32_t)viewport.Width, vy2 = vy1 + (int32_t)viewport.Height;
        x1 = x1 > vx1 ? x1 : vx1;
        y1 = y1 > vy1 ? y1 : vy1;
        x2 = x2 < vx2 ? x2 : vx2;
        y2 = y2 < vy2 ? y2 : vy2;
        if (x1 >= x2 || y1 >= y2) return;
        // Direct3D counts rows from the top and GL from the bottom, so the lower edge y2 becomes
        // the GL origin. In a back buffer 480 high, rows 100 to 200 give a scissor starting at 280
        // with a height of 100.
        glScissor(x1, (GLint)backHeight - y2, x2 - x1, y2 - y1);
        glClear(mask);
    };
    if (count == 0)
        clearRect(0, 0, (int32_t)backWidth, (int32_t)backHeight);
    else
        for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    // Draws do not set the scissor test and DrawState does not follow it, so it must be off again
    // on leaving.
    glDisable(GL_SCISSOR_TEST);
}

void GLDevice::BackendReadBackBuffer(D3D8Level *level)
{
    if (!MakeCurrent()) return;
    mScratch.assign((size_t)backWidth * backHeight, 0);
    ForgetDrawState();
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes read into 32-bit words give 0xAARRGGBB on a little-endian machine, the packed
    // form the row encoder is handed. In the loop below, row 0 of a 480-row surface comes from
    // scratch row 479. A level smaller than the back buffer receives its top left part.
    glReadPixels(0, 0, (GLsizei)backWidth, (GLsizei)backHeight, GL_BGRA, GL_UNSIGNED_BYTE, mScratch.data());
    // GL rows run bottom-up.
    for (uint32_t y = 0; y < backHeight && y < level->height; ++y)
        D3D8PixelEncodeRow(level->format, &mScratch[(size_t)(backHeight - 1 - y) * backWidth],
                           level->width < backWidth ? level->width : backWidth, level->bits.data() + y * level->pitch);
}

void GLDevice::BackendTextureCreated(D3D8TexStore *store, D3DPOOL pool)
{
    // Textures in system or scratch memory are not drawn from, so they get no GL texture. Their
    // backendName stays 0, and the other texture hooks take that as a reason to do nothing.
    if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH || !MakeCurrent()) return;
    GLenum target = store->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glGenTextures(1, &store->backendName);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, store->backendName);
    // The bind above went round BindUnit, so unit 0 no longer has what the cache says.
    mUnits[0].known = false;
    // GL treats a texture whose mipmap chain is shorter than its maximum level as incomplete and
    // samples it as black. Setting the last level to levelCount - 1 makes a chain cut short by the
    // caller valid.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, (GLint)store->levelCount - 1);
    for (uint32_t f = 0; f < store->faceCount; ++f)
        for (uint32_t l = 0; l < store->levelCount; ++l) {
            // Storage is allocated for all levels before any upload, because BackendTextureChanged
            // only fills existing images. The internal format is RGBA8 whatever the Direct3D
            // format, matching the unpacked texels.
            D3D8Level *lv = store->Level(f, l);
            GLenum face = store->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
            glTexImage2D(face, (GLint)l, GL_RGBA8, (GLsizei)lv->width, (GLsizei)lv->height, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, nullptr);
        }
    // Storage allocated with null data has undefined contents, so the levels are sent once to make
    // the GL copy agree with the system memory one.
    for (uint32_t f = 0; f < store->faceCount; ++f)
        for (uint32_t l = 0; l < store->levelCount; ++l) BackendTextureChanged(store, f, l);
}

void GLDevice::BackendTextureDestroyed(D3D8TexStore *store)
{
    if (!store->backendName || !MakeCurrent()) return;
    // Deleting unbinds it wherever it is bound.
    for (UnitState &u : mUnits)
        if (u.texture == store->backendName) u.known = false;
    // GL may give a deleted name to the next texture made. Had the cache kept it, the new texture
    // would look already bound and its first bind would be skipped, hence the loop above.
    glDeleteTextures(1, &store->backendName);
    store->backendName = 0;
}

void GLDevice::BackendTextureChanged(D3D8TexStore *store, uint32_t face, uint32_t level)
{
    // Sends one whole level, whatever part of it was written. Nothing happens for a texture
    // without a GL name.
    if (!store->backendName || !MakeCurrent()) return;
    D3D8Level *lv = store->Level(face, level);
    mScratch.assign((size_t)lv->width * lv->height, 0);
    // Palettised texels are turned into colours here, with the palette that is current at the time
    // of the call; null is passed when that palette has no entries.
    auto pal = palettes.find(currentPalette);
    D3D8PixelDecodeLevel(lv->format, lv->bits.data(), lv->pitch, lv->width, lv->height,
                         pal != palettes.end() ? pal->second.data() : nullptr, mScratch.data());
    GLenum target = store->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    GLenum image = store->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, store->backendName);
    mUnits[0].known = false;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(image, (GLint)level, 0, 0, (GLsizei)lv->width, (GLsizei)lv->height, GL_BGRA, GL_UNSIGNED_BYTE,
                    mScratch.data());
}

HRESULT GLDevice::BackendValidate(DWORD *passes)
{
    *passes = 1;
    // A pixel shader replaces the stages.
    if (pixelShader) return D3D_OK;
    // Follows the stage program: stages count up to the first disabled one, and what lies beyond
    // is not checked. An enabled stage past the fourth is too many, and an operation Op has no
    // case for is reported by kind, colour before alpha.
    for (int s = 0; s < D3D8_MAX_STAGES; ++s) {
        DWORD cop = stageStates[s][D3DTSS_COLOROP], aop = stageStates[s][D3DTSS_ALPHAOP];
        if (cop == D3DTOP_DISABLE) break;
        if (s >= kStages) return D3DERR_TOOMANYOPERATIONS;
        if (!StageOpSupported(cop)) return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (!StageOpSupported(aop)) return D3DERR_UNSUPPORTEDALPHAOPERATION;
    }
    return D3D_OK;
}

// Brings GL from the held state to the wanted one with as few calls as possible, then records what
// GL now has. When the held state is unknown everything is sent, including settings the draw does
// not use, so that each field of mHeld is true from then on.
void GLDevice::SetDrawState(const DrawState &w)
{
    DrawState &h = mHeld;
    const bool k = mHeldKnown;
    // Whether to make a call: always when GL's state is not known, else
    // when the value differs and the draw uses it.
    auto need = [k](bool used, bool differs) { return !k || (used && differs); };
    auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    if (need(true, h.framebuffer != w.framebuffer)) glBindFramebuffer(GL_FRAMEBUFFER, w.framebuffer);
    if (need(true, memcmp(h.viewport, w.viewport, sizeof w.viewport) != 0))
        glViewport(w.viewport[0], w.viewport[1], w.viewport[2], w.viewport[3]);
    if (need(true, h.depthRange[0] != w.depthRange[0] || h.depthRange[1] != w.depthRange[1]))
        glDepthRange(w.depthRange[0], w.depthRange[1]);
    if (need(true, h.depthTest != w.depthTest)) enable(GL_DEPTH_TEST, w.depthTest);
    if (need(w.depthTest, h.depthFunc != w.depthFunc)) glDepthFunc(w.depthFunc);
    if (need(true, h.depthMask != w.depthMask)) glDepthMask(w.depthMask);
    if (need(true, h.blend != w.blend)) enable(GL_BLEND, w.blend);
    if (need(w.blend, h.blendSrc != w.blendSrc || h.blendDst != w.blendDst)) glBlendFunc(w.blendSrc, w.blendDst);
    if (need(w.blend, h.blendEquation != w.blendEquation)) glBlendEquation(w.blendEquation);
    // The winding does not change between draws, so it is sent only along with a full refresh.
    if (!k) glFrontFace(GL_CW);
    if (need(true, h.cull != w.cull)) enable(GL_CULL_FACE, w.cull);
    if (need(w.cull, h.cullFace != w.cullFace)) glCullFace(w.cullFace);
    if (need(true, h.polygonMode != w.polygonMode)) glPolygonMode(GL_FRONT_AND_BACK, w.polygonMode);
    if (need(true, h.stencil != w.stencil)) enable(GL_STENCIL_TEST, w.stencil);
    if (need(w.stencil,
             h.stencilFunc != w.stencilFunc || h.stencilRef != w.stencilRef || h.stencilMask != w.stencilMask))
        glStencilFunc(w.stencilFunc, w.stencilRef, w.stencilMask);
    if (need(w.stencil,
             h.stencilFail != w.stencilFail || h.stencilZFail != w.stencilZFail || h.stencilPass != w.stencilPass))
        glStencilOp(w.stencilFail, w.stencilZFail, w.stencilPass);
    if (need(w.stencil, h.stencilWriteMask != w.stencilWriteMask)) glStencilMask(w.stencilWriteMask);
    if (need(true, memcmp(h.colourMask, w.colourMask, sizeof w.colourMask) != 0))
        glColorMask(w.colourMask[0], w.colourMask[1], w.colourMask[2], w.colourMask[3]);
    if (need(true, h.program != w.program)) glUseProgram(w.program);
    // What a known state's draw did not use keeps GL's value, set before.
    const DrawState held = h;
    h = w;
    // Recording the wanted value here would be wrong, as the call was skipped. Say GL blends with
    // SRC_ALPHA and a draw with blending off asks for ONE: GL still has SRC_ALPHA. If ONE were
    // recorded, a later blended draw wanting ONE would skip the call and blend with SRC_ALPHA.
    if (k && !w.depthTest) h.depthFunc = held.depthFunc;
    if (k && !w.blend) {
        h.blendSrc = held.blendSrc;
        h.blendDst = held.blendDst;
        h.blendEquation = held.blendEquation;
    }
    if (k && !w.cull) h.cullFace = held.cullFace;
    if (k && !w.stencil) {
        h.stencilFunc = held.stencilFunc;
        h.stencilRef = held.stencilRef;
        h.stencilMask = held.stencilMask;
        h.stencilFail = held.stencilFail;
        h.stencilZFail = held.stencilZFail;
        h.stencilPass = held.stencilPass;
        h.stencilWriteMask = held.stencilWriteMask;
    }
    mHeldKnown = true;
}

// Writes to mProgram, which must be the program in use, so it may run only after SetDrawState.
// Values are compared with those last given to this program; switching programs needs no resend,
// because each keeps its own.
void GLDevice::SetUniform(Uniform u, UniformShape shape, GLsizei count, const float *v)
{
    const GLint location = mProgram->location[u];
    if (location < 0) return;
    std::vector<float> &held = mProgram->held[u];
    // A shape's number is its count of floats, so eight kVec3 values are 24 floats. An empty held
    // list never matches, which makes the first call for a uniform go through.
    const size_t n = (size_t)shape * (size_t)count;
    // Compares bits, not numbers: 0.0 and -0.0 count as different and are sent again, which costs
    // a call but is never wrong.
    if (held.size() == n && memcmp(held.data(), v, n * sizeof(float)) == 0) return;
    held.assign(v, v + n);
    switch (shape) {
    case kVec1: glUniform1fv(location, count, v); break;
    case kVec2: glUniform2fv(location, count, v); break;
    case kVec3: glUniform3fv(location, count, v); break;
    case kVec4: glUniform4fv(location, count, v); break;
    case kMat3: glUniformMatrix3fv(location, count, GL_FALSE, v); break;
    case kMat4: glUniformMatrix4fv(location, count, GL_FALSE, v); break;
    }
}

// Sends the state common to all draws. The order inside matters: SetDrawState puts the program in
// use, and only then can the uniforms be set. Callers must have chosen mProgram before.
void GLDevice::ApplyStates(bool pretransformed)
{
    const DWORD *rs = renderStates;
    DrawState w;
    w.framebuffer = mFramebuffer;
    // Pretransformed vertices are already in back buffer pixels, and the vertex program divides by
    // uBackSize, so the GL viewport must be the whole back buffer and the depth range 0 to 1. The
    // device's viewport would shift and scale them a second time.
    if (pretransformed) {
        w.viewport[2] = (GLint)backWidth;
        w.viewport[3] = (GLint)backHeight;
        w.depthRange[1] = 1.0;
    } else {
        w.viewport[0] = (GLint)viewport.X;
        // GL measures the viewport from the bottom. With a back buffer 480 high, Y 100 and Height
        // 200 give 480 - 100 - 200 = 180.
        w.viewport[1] = (GLint)(backHeight - viewport.Y - viewport.Height);
        w.viewport[2] = (GLint)viewport.Width;
        w.viewport[3] = (GLint)viewport.Height;
        w.depthRange[0] = viewport.MinZ;
        w.depthRange[1] = viewport.MaxZ;
    }
    w.depthTest = mDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    w.depthFunc = CompareFunc(rs[D3DRS_ZFUNC]);
    w.depthMask = rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE;
    w.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    w.blendSrc = BlendFactor(rs[D3DRS_SRCBLEND]);
    w.blendDst = BlendFactor(rs[D3DRS_DESTBLEND]);
    switch (rs[D3DRS_BLENDOP]) {
    case D3DBLENDOP_SUBTRACT: w.blendEquation = GL_FUNC_SUBTRACT; break;
    case D3DBLENDOP_REVSUBTRACT: w.blendEquation = GL_FUNC_REVERSE_SUBTRACT; break;
    case D3DBLENDOP_MIN: w.blendEquation = GL_MIN; break;
    case D3DBLENDOP_MAX: w.blendEquation = GL_MAX; break;
    default: w.blendEquation = GL_FUNC_ADD; break;
    }
    // The picture keeps its orientation (screen top is the GL top), so a
    // triangle clockwise on screen is clockwise to GL as well: the front
    // face is always the clockwise one.
    w.cull = rs[D3DRS_CULLMODE] != D3DCULL_NONE;
    // With the clockwise side as front, removing counter-clockwise triangles means removing back
    // faces, and removing clockwise ones means front faces.
    w.cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK : GL_FRONT;
    w.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                    : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                            : GL_FILL;
    w.stencil = mDepth && rs[D3DRS_STENCILENABLE];
    w.stencilFunc = CompareFunc(rs[D3DRS_STENCILFUNC]);
    w.stencilRef = (GLint)rs[D3DRS_STENCILREF];
    w.stencilMask = rs[D3DRS_STENCILMASK];
    w.stencilFail = StencilOp(rs[D3DRS_STENCILFAIL]);
    w.stencilZFail = StencilOp(rs[D3DRS_STENCILZFAIL]);
    w.stencilPass = StencilOp(rs[D3DRS_STENCILPASS]);
    w.stencilWriteMask = rs[D3DRS_STENCILWRITEMASK];
    DWORD cw = rs[D3DRS_COLORWRITEENABLE];
    w.colourMask[0] = cw & D3DCOLORWRITEENABLE_RED ? GL_TRUE : GL_FALSE;
    w.colourMask[1] = cw & D3DCOLORWRITEENABLE_GREEN ? GL_TRUE : GL_FALSE;
    w.colourMask[2] = cw & D3DCOLORWRITEENABLE_BLUE ? GL_TRUE : GL_FALSE;
    w.colourMask[3] = cw & D3DCOLORWRITEENABLE_ALPHA ? GL_TRUE : GL_FALSE;
    w.program = mProgram->name;
    SetDrawState(w);

    const float backSize[2] = {(float)backWidth, (float)backHeight};
    SetUniform(kUBackSize, kVec2, 1, backSize);
    // The vertex program divides by this size for its half-pixel shift, so a zero is replaced by
    // 1.
    const float viewportSize[2] = {viewport.Width ? (float)viewport.Width : 1.0f,
                                   viewport.Height ? (float)viewport.Height : 1.0f};
    SetUniform(kUViewportSize, kVec2, 1, viewportSize);
    // Row vectors: v' = v W V P. GL reads the row-major array as the
    // transpose, which is the column-vector form of the same product.
    D3DMATRIX wv = {}, wvp = {};
    // Both products add into matrices that start at zero. World times view is kept apart because
    // lighting, fog and reflection work in view space.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) wv.m[i][j] += world.m[i][k] * view.m[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) wvp.m[i][j] += wv.m[i][k] * projection.m[k][j];
    SetUniform(kUWorldViewProj, kMat4, 1, &wvp.m[0][0]);
    SetUniform(kUWorldView, kMat4, 1, &wv.m[0][0]);
    mWorldView = wv;
    // Both units of a stage are set, the one not in use to texture 0, so a texture taken off a
    // stage does not stay bound. A stage has at most one of the two kinds at a time.
    for (int s = 0; s < kStages; ++s) {
        const DWORD *ts = stageStates[s];
        D3D8TexStore *store = D3D8StoreOf(textures[s]);
        const bool cube = store && store->type == D3DRTYPE_CUBETEXTURE;
        BindUnit(s, GL_TEXTURE_2D, store && !cube ? store->backendName : 0);
        BindUnit(kStages + s, GL_TEXTURE_CUBE_MAP, cube ? store->backendName : 0);
        SamplerState sampler;
        // Cube lookups go by direction, so the stage's address modes have no meaning for them.
        sampler.wrapS = cube ? GL_CLAMP_TO_EDGE : (GLint)AddressMode(ts[D3DTSS_ADDRESSU]);
        sampler.wrapT = cube ? GL_CLAMP_TO_EDGE : (GLint)AddressMode(ts[D3DTSS_ADDRESSV]);
        // Any filter from LINEAR upward counts as linear. The profile gives a maximum anisotropy
        // of 1, so anisotropic filtering falls back to that.
        bool magLinear = ts[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR, minLinear = ts[D3DTSS_MINFILTER] >= D3DTEXF_LINEAR;
        GLint minFilter;
        // GL puts the choice within a level and between levels into one value, where Direct3D has
        // two states. Without a mip filter the plain LINEAR or NEAREST is used, which reads the
        // top level alone.
        switch (ts[D3DTSS_MIPFILTER]) {
        case D3DTEXF_POINT: minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
        case D3DTEXF_LINEAR:
        case D3DTEXF_ANISOTROPIC: minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
        default: minFilter = minLinear ? GL_LINEAR : GL_NEAREST; break;
        }
        sampler.mag = magLinear ? GL_LINEAR : GL_NEAREST;
        sampler.min = minFilter;
        // The state is a DWORD carrying the bits of a float. A cast would convert the number
        // instead, so the bits are copied; the fog distances below are read in the same way.
        memcpy(&sampler.bias, &ts[D3DTSS_MIPMAPLODBIAS], 4);
        SetSampler(cube ? kStages + s : s, sampler);
    }
    glActiveTexture(GL_TEXTURE0);
    // Both colours are packed as ARGB. A texture factor of 0x80FF4000 becomes red 1.0, green
    // 0.251, blue 0 and alpha 0.502. The fog colour's own alpha is dropped and 1 sent in its
    // place.
    DWORD f = rs[D3DRS_TEXTUREFACTOR], fog = rs[D3DRS_FOGCOLOR];
    SetUniform4(kUFactor, ((f >> 16) & 0xff) / 255.0f, ((f >> 8) & 0xff) / 255.0f, (f & 0xff) / 255.0f,
                (f >> 24) / 255.0f);
    SetUniform4(kUFogColour, ((fog >> 16) & 0xff) / 255.0f, ((fog >> 8) & 0xff) / 255.0f, (fog & 0xff) / 255.0f,
                1.0f);
    float fogStart, fogEnd;
    memcpy(&fogStart, &rs[D3DRS_FOGSTART], 4);
    memcpy(&fogEnd, &rs[D3DRS_FOGEND], 4);
    const float fogRange[2] = {fogStart, fogEnd};
    SetUniform(kUFogRange, kVec2, 1, fogRange);
    // Only the low eight bits count, scaled to the 0 to 1 range of the colour it is compared with:
    // 0x80 becomes 0.502.
    const float alphaRef = (rs[D3DRS_ALPHAREF] & 0xff) / 255.0f;
    SetUniform(kUAlphaRef, kVec1, 1, &alphaRef);
}

void GLDevice::BindUnit(int unit, GLenum target, GLuint texture)
{
    // Each unit must be given the same target every time, since the cache holds a name and not a
    // target. The active unit is left changed, so code after this must select the unit it needs.
    UnitState &u = mUnits[unit];
    if (u.known && u.texture == texture) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, texture);
    u.texture = texture;
    u.known = true;
}

void GLDevice::SetSampler(int index, const SamplerState &state)
{
    SamplerState &was = mSamplerStates[index];
    // The bias compares as its bits, as the state holds it.
    if (was.known && was.wrapS == state.wrapS && was.wrapT == state.wrapT && was.mag == state.mag &&
        was.min == state.min && memcmp(&was.bias, &state.bias, sizeof state.bias) == 0)
        return;
    const GLuint sm = mSamplers[index];
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, state.wrapS);
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, state.wrapT);
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, state.mag);
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, state.min);
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, state.bias);
    // The copy overwrites the known flag with that of the wanted state, which is false, so it must
    // be set after it.
    was = state;
    was.known = true;
}

void GLDevice::ForgetBindings()
{
    for (UnitState &u : mUnits) u.known = false;
    for (SamplerState &s : mSamplerStates) s.known = false;
}

void GLDevice::FillVertexKey(const D3D8VertexLayout &layout, VertexKey *key) const
{
    const DWORD *rs = renderStates;
    // The key is compared as raw memory, so every byte is cleared before any is set.
    memset(key, 0, sizeof *key);
    key->pretransformed = layout.pretransformed ? 1 : 0;
    for (int s = 0; s < kStages; ++s) {
        const DWORD index = stageStates[s][D3DTSS_TEXCOORDINDEX], flags = stageStates[s][D3DTSS_TEXTURETRANSFORMFLAGS];
        key->texSet[s] = (uint8_t)(index & 3);
        // The reflection vector is the one generated coordinate carried out. Another generation
        // mode falls back to the vertex's own set, chosen by the low bits.
        key->texGen[s] = index == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR && !layout.pretransformed ? 3 : 0;
        // The low byte holds the count and the projection flag lies above it. Counts of 2 to 4
        // switch the stage's matrix on; anything else leaves the coordinates as they are.
        const DWORD n = flags & 0xff;
        key->texCount[s] = n >= D3DTTFF_COUNT2 && n <= D3DTTFF_COUNT4 ? (uint8_t)n : 0;
        // The vertex program needs the set's size to place the 1 after the last component: a set
        // of two floats (u, v) becomes (u, v, 1, 0) before the matrix. A set the vertex lacks has
        // size 0.
        key->texSize[s] = s < (int)layout.texCount ? (uint8_t)layout.texSize[s] : 0;
    }
    if (layout.pretransformed) return;
    // Vertex fog from view depth; without a vertex mode the vertices carry
    // their own factor.
    key->fogDepth = rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR ? 1 : 0;
    if (!rs[D3DRS_LIGHTING]) return;
    key->lighting = 1;
    key->normalize = rs[D3DRS_NORMALIZENORMALS] ? 1 : 0;
    int n = 0;
    // Walks the lights exactly as ApplyLighting does: in index order, disabled ones skipped, at
    // most eight taken. With lights 0 and 3 enabled, slot 0 is light 0 and slot 1 is light 3 in
    // both places.
    for (size_t k = 0; k < lights.size() && n < 8; ++k)
        if (lightEnabled[k]) key->lightType[n++] = KeyByte((DWORD)lights[k].Type);
    key->lightCount = (uint8_t)n;
    // A source names a vertex colour only with COLORVERTEX on and when the
    // vertex has that colour; otherwise the material's own is used.
    auto source = [&](DWORD state) -> uint8_t {
        DWORD v = rs[state];
        if (!rs[D3DRS_COLORVERTEX]) return 0;
        if (v == D3DMCS_COLOR1) return layout.diffuse >= 0 ? 1 : 0;
        if (v == D3DMCS_COLOR2) return layout.specular >= 0 ? 2 : 0;
        return 0;
    };
    key->sources[0] = source(D3DRS_DIFFUSEMATERIALSOURCE);
    key->sources[1] = source(D3DRS_AMBIENTMATERIALSOURCE);
    key->sources[2] = source(D3DRS_EMISSIVEMATERIALSOURCE);
}

void GLDevice::FillFragmentKey(bool stages, FragmentKey *key) const
{
    const DWORD *rs = renderStates;
    memset(key, 0, sizeof *key);
    for (int s = 0; s < kStages; ++s) {
        D3D8TexStore *store = D3D8StoreOf(textures[s]);
        // Set for the four stages whatever their operations, because a pixel shader may read any
        // of them. When the stage program is used, the loop below clears it for the stages that
        // are off.
        key->cube[s] = store && store->type == D3DRTYPE_CUBETEXTURE ? 1 : 0;
    }
    // The vertex fog factor is used only while no table fog mode is set.
    key->fog = rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE ? 1 : 0;
    // An alpha test switched off is the same as one that lets everything pass, so both share a
    // program.
    key->alphaFunc = KeyByte(rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : (DWORD)D3DCMP_ALWAYS);
    if (!stages) return;
    key->specular = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
    // Stages after the first disabled one are never read.
    bool disabled = false;
    for (int s = 0; s < kStages; ++s) {
        const DWORD *ts = stageStates[s];
        disabled = disabled || ts[D3DTSS_COLOROP] == D3DTOP_DISABLE;
        if (disabled) {
            key->colorOp[s] = D3DTOP_DISABLE;
            key->cube[s] = 0;
            continue;
        }
        key->colorOp[s] = KeyByte(ts[D3DTSS_COLOROP]);
        key->alphaOp[s] = KeyByte(ts[D3DTSS_ALPHAOP]);
        key->colorArg1[s] = ArgByte(ts[D3DTSS_COLORARG1]);
        key->colorArg2[s] = ArgByte(ts[D3DTSS_COLORARG2]);
        key->alphaArg1[s] = ArgByte(ts[D3DTSS_ALPHAARG1]);
        key->alphaArg2[s] = ArgByte(ts[D3DTSS_ALPHAARG2]);
    }
}

// Row vectors: v' = v M. Normals go through the inverse transpose of the
// 3x3 part, in the same array layout as the other matrices.
static void NormalMatrix(const D3DMATRIX &m, float out[9])
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    const float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    float det = a * A + b * B + c * C;
    // A matrix that flattens space has no inverse. Dividing by 1 leaves the bare cofactors and
    // avoids infinities.
    if (det == 0.0f) det = 1.0f;
    // The cofactor matrix over the determinant is the inverse transposed.
    const float cof[9] = {A, B, C, D, E, F, G, H, I};
    for (int k = 0; k < 9; ++k) out[k] = cof[k] / det;
}

void GLDevice::ApplyLighting(const D3D8VertexLayout &layout)
{
    const DWORD *rs = renderStates;
    // The vertex program's lighting path is off in these cases, so the uniforms would go unread.
    if (!rs[D3DRS_LIGHTING] || layout.pretransformed) return;
    // Lights are given in world space: into view space through the view.
    float diffuse[8][4] = {}, ambient[8][4] = {}, position[8][3] = {}, direction[8][3] = {}, range[8] = {},
          attenuation[8][3] = {}, spot[8][3] = {};
    // The output slot, which advances only for enabled lights. Unused slots stay zero; the program
    // does not read past uLightCount, and steady zeros keep SetUniform from seeing a change.
    int n = 0;
    for (size_t k = 0; k < lights.size() && n < 8; ++k) {
        if (!lightEnabled[k]) continue;
        const D3DLIGHT8 &l = lights[k];
        const D3DCOLORVALUE *cs[2] = {&l.Diffuse, &l.Ambient};
        float(*outs[2])[4] = {diffuse, ambient};
        for (int c = 0; c < 2; ++c) {
            outs[c][n][0] = cs[c]->r;
            outs[c][n][1] = cs[c]->g;
            outs[c][n][2] = cs[c]->b;
            outs[c][n][3] = cs[c]->a;
        }
        const float p[3] = {l.Position.x, l.Position.y, l.Position.z}, d[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        for (int j = 0; j < 3; ++j) {
            // A position takes the translation in the matrix's fourth row; a direction, on the
            // next line, must not, or moving the camera would turn the light.
            position[n][j] = p[0] * view.m[0][j] + p[1] * view.m[1][j] + p[2] * view.m[2][j] + view.m[3][j];
            direction[n][j] = d[0] * view.m[0][j] + d[1] * view.m[1][j] + d[2] * view.m[2][j];
        }
        range[n] = l.Range;
        attenuation[n][0] = l.Attenuation0;
        attenuation[n][1] = l.Attenuation1;
        attenuation[n][2] = l.Attenuation2;
        // The program compares cosines, which fall as the angle grows. For Theta 60 and Phi 90
        // degrees these are 0.866 and 0.707. A point 40 degrees off the axis has cosine 0.766, so
        // with Falloff 1 it gets (0.766 - 0.707) / (0.866 - 0.707), about 0.37 of the light.
        spot[n][0] = std::cos(l.Theta * 0.5f);
        spot[n][1] = std::cos(l.Phi * 0.5f);
        spot[n][2] = l.Falloff;
        ++n;
    }
    SetUniform(kULightDiffuse, kVec4, 8, &diffuse[0][0]);
    SetUniform(kULightAmbient, kVec4, 8, &ambient[0][0]);
    SetUniform(kULightPosition, kVec3, 8, &position[0][0]);
    SetUniform(kULightDirection, kVec3, 8, &direction[0][0]);
    SetUniform(kULightRange, kVec1, 8, range);
    SetUniform(kULightAttenuation, kVec3, 8, &attenuation[0][0]);
    SetUniform(kULightSpot, kVec3, 8, &spot[0][0]);
    // The material is sent whole even when a source names a vertex colour; the program's constants
    // decide which of the two is read.
    for (auto [u, c] : {std::make_pair(kUMaterialDiffuse, &material.Diffuse),
                        std::make_pair(kUMaterialAmbient, &material.Ambient),
                        std::make_pair(kUMaterialEmissive, &material.Emissive)})
        SetUniform4(u, c->r, c->g, c->b, c->a);
    const DWORD a = rs[D3DRS_AMBIENT];
    SetUniform4(kUAmbient, ((a >> 16) & 0xff) / 255.0f, ((a >> 8) & 0xff) / 255.0f, (a & 0xff) / 255.0f,
                (a >> 24) / 255.0f);
}

void GLDevice::ApplyTexCoords()
{
    float matrices[4][16];
    // The matrices go out as stored, row by row. GL reads them as columns, which turns Direct3D's
    // row-vector product into the matrix-times-vector form in the shader.
    for (int s = 0; s < kStages; ++s) memcpy(matrices[s], &textureMatrix[s].m[0][0], sizeof matrices[s]);
    SetUniform(kUTexMatrix, kMat4, 4, &matrices[0][0]);
    float nm[9];
    NormalMatrix(mWorldView, nm);
    SetUniform(kUNormalMatrix, kMat3, 1, nm);
}

// Describes an FVF vertex to GL, with the locations declared in kVertexShader. The pointers refer
// to the array buffer bound at this moment, so BindArrayBuffer must come first.
void GLDevice::SetFixedAttributes(const D3D8VertexLayout &layout, GLsizei stride)
{
    auto at = [](int offset) { return reinterpret_cast<const void *>((uintptr_t)offset); };
    // A vertex shader drawn earlier may have switched these on. Left enabled, they would still
    // read from its buffer.
    for (GLuint a = 8; a < 16; ++a) glDisableVertexAttribArray(a);
    glEnableVertexAttribArray(0);
    // A pretransformed position carries rhw as its fourth float. For the others GL supplies a w of
    // 1.
    glVertexAttribPointer(0, layout.pretransformed ? 4 : 3, GL_FLOAT, GL_FALSE, stride, at(layout.position));
    if (layout.diffuse >= 0) {
        glEnableVertexAttribArray(1);
        // A Direct3D colour lies in memory as blue, green, red, alpha; the BGRA size has GL swap
        // it into place and scale the bytes to 0 to 1.
        glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.diffuse));
    } else {
        glDisableVertexAttribArray(1);
        // A vertex without a diffuse colour counts as white, so that modulating with it changes
        // nothing.
        glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (layout.specular >= 0) {
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.specular));
    } else {
        glDisableVertexAttribArray(2);
        // Black adds nothing, and the alpha of 1 matters because the vertex program takes the fog
        // factor from it when depth fog is off.
        glVertexAttrib4f(2, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    if (layout.normal >= 0) {
        glEnableVertexAttribArray(7);
        glVertexAttribPointer(7, 3, GL_FLOAT, GL_FALSE, stride, at(layout.normal));
    } else {
        glDisableVertexAttribArray(7);
        glVertexAttrib3f(7, 0.0f, 0.0f, 0.0f);
    }
    for (uint32_t t = 0; t < 4; ++t) {
        if (t < layout.texCount) {
            glEnableVertexAttribArray(3 + t);
            glVertexAttribPointer(3 + t, (GLint)layout.texSize[t], GL_FLOAT, GL_FALSE, stride, at(layout.tex[t]));
        } else {
            glDisableVertexAttribArray(3 + t);
            glVertexAttrib4f(3 + t, 0.0f, 0.0f, 0.0f, 1.0f);
        }
    }
}

// Draws one call that the base class has checked. The steps depend on each other: keys from the
// state, then the program, then fixed state and uniforms, then the vertex buffer, then the
// attributes that refer to it, and last the indices. A draw that cannot be carried out returns
// without drawing and without an error, as the hook has no result.
void GLDevice::BackendDraw(const D3D8DrawCall &call)
{
    // Shader handles are odd. A vertex format code has its lowest bit reserved as zero, so the one
    // value can hold either kind.
    const bool programmable = vertexShader & 1;
    D3D8VertexLayout layout = {};
    std::vector<D3D8VertexElement> elements;
    if (programmable) {
        // A declaration without a function (fixed-function processing of
        // declared registers) is not carried out.
        auto shader = vertexShaders.find(vertexShader);
        uint32_t stride = 0;
        std::string error;
        if (shader == vertexShaders.end() || shader->second.function.empty() ||
            !D3D8ParseDeclaration(shader->second.declaration, &elements, &stride, &error) || call.stride < stride)
            return;
    } else if (!D3D8VertexLayoutFromFVF(vertexShader, &layout) || layout.position < 0 || call.stride < layout.stride) {
        return;
    }
    if (!MakeCurrent()) return;
    VertexKey vertex = {};
    FragmentKey fragment;
    if (!programmable) FillVertexKey(layout, &vertex);
    FillFragmentKey(!pixelShader, &fragment);
    // mProgram is replaced even by null, hence the test that follows; ApplyStates and SetUniform
    // read through it unchecked.
    mProgram = Program(VertexObject(programmable ? vertexShader : 0, vertex), FragmentObject(pixelShader, fragment));
    if (!mProgram) return;
    ApplyStates(!programmable && layout.pretransformed);
    if (programmable) {
        SetUniform(kUVertexConstants, kVec4, 96, &vertexConstants[0][0]);
    } else {
        ApplyLighting(layout);
        ApplyTexCoords();
    }
    if (pixelShader) SetUniform(kUPixelConstants, kVec4, 8, &pixelConstants[0][0]);
    const GLsizei stride = (GLsizei)call.stride;
    const GLenum mode = PrimitiveMode(call.type);
    // Vertices of a buffer the backend keeps a copy of are drawn where they
    // lie in it; others are copied for the draw from the first one it reads.
    const GLuint kept = call.vertexBuffer ? BufferCopy(call.vertexSource, call.vertexBuffer, GL_ARRAY_BUFFER) : 0;
    // The lowest vertex the draw reads becomes vertex 0 of the upload. For indices 100 to 103 only
    // four vertices are sent, and the indices are reduced by 100 further down.
    const UINT first = kept ? 0 : call.minIndex;
    if (kept) {
        BindArrayBuffer(kept);
    } else {
        BindArrayBuffer(mVbo);
        const UINT count = call.maxIndex - call.minIndex + 1;
        // Refilling keeps the buffer's name, so attribute pointers set from mVbo earlier stay
        // valid and the check below can skip them.
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * call.stride, call.vertices + (size_t)first * call.stride,
                     GL_STREAM_DRAW);
    }
    // The vertex format or shader handle, the stride and the buffer together settle the attribute
    // pointers. The position inside the buffer is not part of it, because it goes into the draw
    // call as a base vertex.
    const AttributeKey attributes = {vertexShader, stride, kept ? kept : mVbo};
    if (!mAttributesKnown || !(mAttributes == attributes)) {
        mAttributes = attributes;
        mAttributesKnown = true;
        if (programmable)
            SetShaderAttributes(elements, stride);
        else
            SetFixedAttributes(layout, stride);
    }
    // The first vertex of the draw within the kept buffer: whole vertices
    // from its start.
    const GLint base = kept ? (GLint)((size_t)(call.vertices - call.vertexBuffer->bits.data()) / call.stride) : 0;
    if (!call.indices) {
        glDrawArrays(mode, base, (GLsizei)call.vertexCount);
        return;
    }
    if (kept) {
        const GLuint keptIndices =
            call.indexBuffer ? BufferCopy(call.indexSource, call.indexBuffer, GL_ELEMENT_ARRAY_BUFFER) : 0;
        // With kept vertices the indices can be used as they are, since the base vertex is added
        // by GL. They come from the index buffer's own kept copy, at the same byte offset as in
        // system memory, or are uploaded for this draw.
        const size_t indexSize = call.indices32 ? 4 : 2;
        const uint8_t *indices = static_cast<const uint8_t *>(call.indices);
        uintptr_t at = 0;
        if (keptIndices) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, keptIndices);
            at = (uintptr_t)(indices - call.indexBuffer->bits.data());
        } else {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mIbo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(call.vertexCount * indexSize), indices, GL_STREAM_DRAW);
        }
        // The range is that of the indices before the base is added, as GL expects.
        glDrawRangeElementsBaseVertex(mode, call.minIndex, call.maxIndex, (GLsizei)call.vertexCount,
                                      call.indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void *>(at), base);
        return;
    }
    // The vertices were uploaded from minIndex on, so each index is lowered to match and widened
    // to 32 bits. Indices 100, 101, 103 become 0, 1, 3, and the upper end of the range becomes 3.
    mScratch.resize(call.vertexCount);
    for (UINT i = 0; i < call.vertexCount; ++i) {
        UINT v = call.indices32 ? static_cast<const uint32_t *>(call.indices)[i]
                                : static_cast<const uint16_t *>(call.indices)[i];
        mScratch[i] = v - first;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)call.vertexCount * 4, mScratch.data(), GL_STREAM_DRAW);
    glDrawRangeElements(mode, 0, call.maxIndex - first, (GLsizei)call.vertexCount, GL_UNSIGNED_INT, nullptr);
}

void GLDevice::SetShaderAttributes(const std::vector<D3D8VertexElement> &elements, GLsizei stride)
{
    auto at = [](uint32_t offset) { return reinterpret_cast<const void *>((uintptr_t)offset); };
    // Puts all sixteen attributes into a known state first, so a register the declaration leaves
    // out reads (0, 0, 0, 1) and not what an earlier format left there.
    for (GLuint a = 0; a < 16; ++a) {
        glDisableVertexAttribArray(a);
        glVertexAttrib4f(a, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    for (const D3D8VertexElement &e : elements) {
        glEnableVertexAttribArray(e.reg);
        switch (e.type) {
        case D3DVSDT_D3DCOLOR: glVertexAttribPointer(e.reg, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(e.offset)); break;
        case D3DVSDT_UBYTE4: glVertexAttribPointer(e.reg, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at(e.offset)); break;
        case D3DVSDT_SHORT2: glVertexAttribPointer(e.reg, 2, GL_SHORT, GL_FALSE, stride, at(e.offset)); break;
        case D3DVSDT_SHORT4: glVertexAttribPointer(e.reg, 4, GL_SHORT, GL_FALSE, stride, at(e.offset)); break;
        // The float types are numbered in a row, so FLOAT3 gives 2 + 1 = 3 components.
        default: glVertexAttribPointer(e.reg, GLint(e.type - D3DVSDT_FLOAT1 + 1), GL_FLOAT, GL_FALSE, stride, at(e.offset));
        }
    }
}

void GLDevice::BindArrayBuffer(GLuint buffer)
{
    if (mArrayBufferKnown && mArrayBuffer == buffer) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    mArrayBuffer = buffer;
    mArrayBufferKnown = true;
}

// Buffers written once and drawn many times (meshes) are kept on the GL
// side and brought up to date after writes; dynamic ones, rewritten each
// frame and drawn in small pieces, are copied per draw.
GLuint GLDevice::BufferCopy(D3D8Resource *source, D3D8Buffer *buffer, GLenum target)
{
    // A return of 0 tells the draw to upload the data itself. That covers the caller's own memory,
    // which has no source, as well as dynamic and empty buffers.
    if (!source || (source->usage & D3DUSAGE_DYNAMIC) || buffer->bits.empty()) return 0;
    if (!buffer->backendName) {
        glGenBuffers(1, &buffer->backendName);
        // Array buffer binds go through BindArrayBuffer to keep its record true. The index binding
        // has no such record, and BackendDraw binds it afresh for each indexed draw.
        if (target == GL_ARRAY_BUFFER)
            BindArrayBuffer(buffer->backendName);
        else
            glBindBuffer(target, buffer->backendName);
        glBufferData(target, (GLsizeiptr)buffer->bits.size(), buffer->bits.data(), GL_STATIC_DRAW);
    } else if (buffer->dirtyBegin < buffer->dirtyEnd) {
        if (target == GL_ARRAY_BUFFER)
            BindArrayBuffer(buffer->backendName);
        else
            glBindBuffer(target, buffer->backendName);
        glBufferSubData(target, (GLintptr)buffer->dirtyBegin, (GLsizeiptr)(buffer->dirtyEnd - buffer->dirtyBegin),
                        buffer->bits.data() + buffer->dirtyBegin);
    }
    // The copy now matches system memory in both cases; the first upload sent everything,
    // including whatever was marked as written.
    buffer->dirtyBegin = buffer->dirtyEnd = 0;
    return buffer->backendName;
}

void GLDevice::BackendBufferDestroyed(D3D8Buffer *buffer)
{
    if (!buffer->backendName || !MakeCurrent()) return;
    // As with textures, GL may hand the freed name to a new buffer, so a cache still naming it
    // would skip a bind or an attribute setup that is needed.
    if (mArrayBuffer == buffer->backendName) mArrayBufferKnown = false;
    if (mAttributes.buffer == buffer->backendName) mAttributesKnown = false;
    glDeleteBuffers(1, &buffer->backendName);
    buffer->backendName = 0;
}

HRESULT GLDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, SDL_Window *focusWindow, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS *params, IDirect3DDevice8 **device)
{
    HRESULT check = D3D8CheckCreateArgs(Profile(), adapter, type, behaviour, params, device);
    if (FAILED(check)) return check;
    // The device exists before its context does. D3D8FinishCreate runs the set-up and owns the
    // device meanwhile, releasing it on failure, so nothing has to be freed here.
    return D3D8FinishCreate(new GLDevice(this, type, behaviour, focusWindow), params, device);
}

}  // namespace

IDirect3D8 *D3D8CreateGL() { return new GLDirect3D; }
