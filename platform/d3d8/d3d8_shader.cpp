/*
 * Checks Direct3D 8 shader token streams and turns them into GLSL source text. Each translate
 * function makes one Translator, whose Run walks the tokens, checks bounds and hands instructions
 * to Instruction; that builds operand expressions with Source and Destination and adds a statement
 * to mBody, usually through Assign. The translate function then wraps the body in fixed
 * declarations and a main that defines the registers the body names. The declaration parser stands
 * apart and works out where each vertex input lies in the stream. The first failure stops the work
 * and leaves a reason in the error string.
 */
#include "platform/d3d8/d3d8_shader.h"

#include <cstdio>

namespace {

// The same limits stand as literals in the GLSL text below: vc[96] and the clamp to 95, pc[8],
// vTex[4] and the declared r and t registers. Raising a limit here alone would let through a
// shader that names an undeclared register.
const uint32_t kVertexTemps = 12, kVertexInputs = 16, kVertexConstants = 96, kTexOutputs = 4;
const uint32_t kPixelTemps = 2, kPixelInputs = 2, kPixelConstants = 8, kPixelTextures = 4;

struct OpInfo {
    const char *name;
    uint32_t operands;
    bool vertex, pixel;
};

// Indexed by the opcode in the low byte of an instruction token, so the rows must stay in the
// numeric order of the D3DSIO values. The operand count includes the destination: token 0x302
// selects row 2, add, with 3 operands.
const OpInfo kOps[D3DSIO_COUNT] = {
    {"nop", 0, true, true},  {"mov", 2, true, true},  {"add", 3, true, true},   {"sub", 3, true, true},
    {"mad", 4, true, true},  {"mul", 3, true, true},  {"rcp", 2, true, false},  {"rsq", 2, true, false},
    {"dp3", 3, true, true},  {"dp4", 3, true, false}, {"min", 3, true, false},  {"max", 3, true, false},
    {"slt", 3, true, false}, {"sge", 3, true, false}, {"m4x4", 3, true, false}, {"m4x3", 3, true, false},
    {"m3x3", 3, true, false}, {"tex", 1, false, true}, {"lrp", 4, false, true},  {"cnd", 4, false, true},
    {"comment", 0, true, true},
};

DWORD File(DWORD t) { return (t >> 8) & 0xf; }
DWORD Reg(DWORD t) { return t & 0xff; }

// Good for one stream only: mBody and mInputs grow and are not reset between runs. The results are
// read straight from the members once Run returns true; after a failure mBody may hold a partial
// body.
class Translator {
public:
    Translator(bool pixel, std::string *error) : mPixel(pixel), mError(error) {}

    bool Fail(const char *what, size_t at)
    {
        char text[160];
        snprintf(text, sizeof text, "%s at token %zu", what, at);
        *mError = text;
        return false;
    }

    // The register a source names, as a GLSL vec4 expression.
    bool Register(DWORD t, size_t at, std::string *out)
    {
        const DWORD file = File(t), reg = Reg(t);
        char text[64];
        const bool relative = t & D3DSPSM_ADDRESS;
        if (relative && (mPixel || file != D3DSPR_CONST || mVersion < 1))
            return Fail("indexing by a0.x outside vertex shader 1.1 constants", at);
        switch (file) {
        case D3DSPR_TEMP:
            if (reg >= (mPixel ? kPixelTemps : kVertexTemps)) return Fail("temporary register out of range", at);
            snprintf(text, sizeof text, "r%u", reg);
            break;
        case D3DSPR_INPUT:
            if (reg >= (mPixel ? kPixelInputs : kVertexInputs)) return Fail("input register out of range", at);
            if (mPixel) {
                snprintf(text, sizeof text, "%s", reg == 0 ? "vDiffuse" : "vSpecular");
            } else {
                snprintf(text, sizeof text, "v%u", reg);
                mInputs |= 1u << reg;
            }
            break;
        // With relative addressing the index is known only when the shader runs, so this check
        // covers the base register and the GLSL clamps the sum. With c10 and a0 at 90, the sum 100
        // reads vc[95] instead of running off the array.
        case D3DSPR_CONST:
            if (reg >= (mPixel ? kPixelConstants : kVertexConstants)) return Fail("constant register out of range", at);
            // Vertex and pixel constants are vc and pc: both stages link
            // into one program.
            if (relative)
                snprintf(text, sizeof text, "vc[clamp(a0 + %u, 0, 95)]", reg);
            else
                snprintf(text, sizeof text, "%s[%u]", mPixel ? "pc" : "vc", reg);
            break;
        case D3DSPR_TEXTURE:
            if (!mPixel || reg >= kPixelTextures) return Fail("texture register out of range", at);
            snprintf(text, sizeof text, "t%u", reg);
            break;
        default: return Fail("register file not readable", at);
        }
        *out = text;
        return true;
    }

    // Builds the operand in a fixed order: register, swizzle, bias or scale or complement, then
    // the sign. A negated BX2 source r0 becomes (-(2.0 * r0 - vec4(1.0))). The brackets let
    // Instruction join sources with operators without regard to precedence.
    bool Source(DWORD t, size_t at, std::string *out)
    {
        std::string r;
        if (t >> 24) return Fail("unknown source bits", at);
        if (!Register(t, at, &r)) return false;
        // Two bits per component, x lowest. 0xe4 is binary 11 10 01 00, the identity, which needs
        // no suffix; 0xff gives .wwww.
        const DWORD swizzle = (t >> 12) & 0xff;
        if (swizzle != 0xe4) {
            static const char kNames[] = "xyzw";
            r += '.';
            for (int k = 0; k < 4; ++k) r += kNames[(swizzle >> (2 * k)) & 3];
        }
        switch (t & (3u << 21)) {
        case D3DSPSM_BIAS: r = "(" + r + " - vec4(0.5))"; break;
        case D3DSPSM_BX2: r = "(2.0 * " + r + " - vec4(1.0))"; break;
        case D3DSPSM_COMP: r = "(vec4(1.0) - " + r + ")"; break;
        default: break;
        }
        if (t & D3DSPSM_NEG) r = "(-" + r + ")";
        *out = r;
        return true;
    }

    // The destination's register name, or false when it cannot be written.
    bool Destination(DWORD t, size_t at, std::string *out, bool *address)
    {
        const DWORD file = File(t), reg = Reg(t);
        char text[32];
        *address = false;
        if (t & (D3DSPSM_NEG | (3u << 21) | D3DSPSM_ADDRESS | (0xffu << 24)))
            return Fail("source modifiers on a destination", at);
        // An empty mask would make Assign write an empty swizzle after the dot, which is not valid
        // GLSL.
        if (((t >> 12) & 0xf) == 0) return Fail("destination writes no component", at);
        switch (file) {
        case D3DSPR_TEMP:
            if (reg >= (mPixel ? kPixelTemps : kVertexTemps)) return Fail("temporary register out of range", at);
            snprintf(text, sizeof text, "r%u", reg);
            break;
        case D3DSPR_TEXTURE:
            if (!mPixel || reg >= kPixelTextures) return Fail("texture register out of range", at);
            snprintf(text, sizeof text, "t%u", reg);
            break;
        case D3DSPR_ADDR:
            if (mPixel || reg != 0 || mVersion < 1) return Fail("address register outside vertex shader 1.1", at);
            *address = true;
            snprintf(text, sizeof text, "a0");
            break;
        case D3DSPR_RASTOUT:
            if (mPixel || reg > 1) return Fail("output register out of range", at);
            snprintf(text, sizeof text, "%s", reg == 0 ? "oPos" : "oFog");
            break;
        case D3DSPR_ATTROUT:
            if (mPixel || reg > 1) return Fail("colour output out of range", at);
            snprintf(text, sizeof text, "oD%u", reg);
            break;
        case D3DSPR_TEXCRDOUT:
            if (mPixel || reg >= kTexOutputs) return Fail("texture output out of range", at);
            snprintf(text, sizeof text, "oT%u", reg);
            break;
        default: return Fail("register file not writable", at);
        }
        *out = text;
        return true;
    }

    // One assignment of a vec4 value to the destination, under its mask and
    // result modifiers. Pixel registers hold -1 to 1.
    void Assign(DWORD t, const std::string &dst, bool address, const std::string &value)
    {
        // The scale comes before the clamp: 0.4 with X4 and saturate gives 1.6 and then 1.0.
        // Vertex results without saturate stay unbounded, as positions need.
        std::string v = value;
        switch (t & (3u << 17)) {
        case D3DSPDM_X2: v = "(" + v + ") * 2.0"; break;
        case D3DSPDM_X4: v = "(" + v + ") * 4.0"; break;
        case D3DSPDM_D2: v = "(" + v + ") * 0.5"; break;
        default: break;
        }
        if (t & D3DSPDM_SATURATE)
            v = "clamp(" + v + ", 0.0, 1.0)";
        else if (mPixel)
            v = "clamp(" + v + ", -1.0, 1.0)";
        if (address) {
            // The index is the nearest whole number to x.
            mBody += "    a0 = int(floor((" + v + ").x + 0.5));\n";
            return;
        }
        // Bit k of the mask stands for component k, so 0x5 yields r0.xz = (value).xz. The same
        // letters on both sides keep each component in its place, and the brackets make the suffix
        // apply to the whole expression.
        const DWORD mask = (t >> 12) & 0xf;
        if (mask == 0xf) {
            mBody += "    " + dst + " = " + v + ";\n";
            return;
        }
        std::string m;
        static const char kNames[] = "xyzw";
        for (int k = 0; k < 4; ++k)
            if (mask & (1u << k)) m += kNames[k];
        mBody += "    " + dst + "." + m + " = (" + v + ")." + m + ";\n";
    }

    bool Run(const std::vector<DWORD> &tokens)
    {
        if (tokens.empty()) return Fail("empty token stream", 0);
        const DWORD version = tokens[0];
        if (mPixel) {
            if (version != D3DPS_VERSION(1, 0)) return Fail("not a pixel shader 1.0", 0);
        } else {
            if (version != D3DVS_VERSION(1, 0) && version != D3DVS_VERSION(1, 1))
                return Fail("not a vertex shader 1.0 or 1.1", 0);
            mVersion = version & 0xff;
        }
        size_t i = 1;
        while (true) {
            if (i >= tokens.size()) return Fail("no end token", i);
            const DWORD t = tokens[i];
            if (t == D3D8_SHADER_END) break;
            const DWORD op = t & 0xff;
            if (op == D3DSIO_COMMENT) {
                // The comment's length in tokens sits in bits 16 to 30. A comment that fills the
                // rest of the stream passes this check and then fails on the next turn for want of
                // an end token.
                const size_t words = (t >> 16) & 0x7fff;
                if ((t & 0xff00) || words >= tokens.size() - i) return Fail("comment runs past the stream", i);
                i += 1 + words;
                continue;
            }
            if (op >= D3DSIO_COUNT || (t >> 12)) return Fail("unknown instruction", i);
            const OpInfo &info = kOps[op];
            if (!(mPixel ? info.pixel : info.vertex)) return Fail("instruction not in this shader kind", i);
            if (((t >> 8) & 0xf) != info.operands) return Fail("wrong operand count", i);
            // After this check Instruction can read its operands through p without bounds checks
            // of its own.
            if (info.operands >= tokens.size() - i) return Fail("operands run past the stream", i);
            if (!Instruction(op, &tokens[i + 1], i + 1)) return false;
            i += 1 + info.operands;
        }
        if (i + 1 != tokens.size()) return Fail("tokens after the end token", i);
        return true;
    }

    bool Instruction(DWORD op, const DWORD *p, size_t at)
    {
        if (op == D3DSIO_NOP) return true;
        // tex has no source operand: the register number also picks the sampler and the coordinate
        // set, so tex t2 becomes t2 = Sample2(), which reads vTex[2]. Partial masks and result
        // modifiers are refused, since this path does not go through Assign.
        if (op == D3DSIO_TEX) {
            const DWORD reg = Reg(p[0]);
            if (File(p[0]) != D3DSPR_TEXTURE || reg >= kPixelTextures || (p[0] & ~0xfffu) != D3DSP_WRITEMASK_ALL)
                return Fail("tex writes a whole texture register", at);
            char text[96];
            snprintf(text, sizeof text, "    t%u = Sample%u();\n", reg, reg);
            mBody += text;
            mSampled |= 1u << reg;
            return true;
        }
        std::string dst;
        bool address = false;
        if (!Destination(p[0], at, &dst, &address)) return false;
        const uint32_t n = kOps[op].operands - 1;
        std::string s[3];
        for (uint32_t k = 0; k < n; ++k)
            if (!Source(p[1 + k], at + 1 + k, &s[k])) return false;
        // The macros read consecutive constants after the named one.
        auto row = [&](uint32_t k, std::string *out) -> bool {
            // Only the register number changes from row to row, so the swizzle, sign and relative
            // flag of the named constant hold for each row. The range check made before the rows
            // are built keeps the sum from carrying into the file bits.
            DWORD t = p[2];
            if (File(t) != D3DSPR_CONST) return Fail("matrix rows are constants", at + 2);
            t = (t & ~0xffu) | (Reg(t) + k);
            return Source(t, at + 2, out);
        };
        std::string v;
        switch (op) {
        case D3DSIO_MOV: v = s[0]; break;
        case D3DSIO_ADD: v = s[0] + " + " + s[1]; break;
        case D3DSIO_SUB: v = s[0] + " - " + s[1]; break;
        case D3DSIO_MUL: v = s[0] + " * " + s[1]; break;
        case D3DSIO_MAD: v = s[0] + " * " + s[1] + " + " + s[2]; break;
        // The scalar is read from w after the swizzle, so rcp of c0 with the swizzle xxxx takes
        // c0.x. The result fills all four components and the mask chooses among them.
        case D3DSIO_RCP: v = "vec4(Rcp((" + s[0] + ").w))"; break;
        case D3DSIO_RSQ: v = "vec4(Rsq((" + s[0] + ").w))"; break;
        case D3DSIO_DP3: v = "vec4(dot((" + s[0] + ").xyz, (" + s[1] + ").xyz))"; break;
        case D3DSIO_DP4: v = "vec4(dot(" + s[0] + ", " + s[1] + "))"; break;
        case D3DSIO_MIN: v = "min(" + s[0] + ", " + s[1] + ")"; break;
        case D3DSIO_MAX: v = "max(" + s[0] + ", " + s[1] + ")"; break;
        case D3DSIO_SLT: v = "vec4(lessThan(" + s[0] + ", " + s[1] + "))"; break;
        case D3DSIO_SGE: v = "vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))"; break;
        // mix takes the value for 0 first, so the sources go in reverse: s[0] at 1 gives s[1], at
        // 0 gives s[2], and at 0.25 a quarter of s[1] plus three quarters of s[2].
        case D3DSIO_LRP: v = "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")"; break;
        case D3DSIO_CND: v = "((" + s[0] + ").a > 0.5 ? " + s[1] + " : " + s[2] + ")"; break;
        case D3DSIO_M4x4:
        case D3DSIO_M4x3:
        case D3DSIO_M3x3: {
            const uint32_t rows = op == D3DSIO_M4x4 ? 4 : 3;
            const bool three = op == D3DSIO_M3x3;
            // m4x4 from c92 reads c92 to c95 and passes; from c93 it would need c96 and fails.
            if (Reg(p[2]) + rows > kVertexConstants) return Fail("matrix rows out of range", at + 2);
            v = "vec4(";
            // Component k is the dot product of the vector with row k. With three rows the fourth
            // is filled with 1.0 to complete the vec4, and reaches the destination only if the
            // mask includes w.
            for (uint32_t k = 0; k < 4; ++k) {
                std::string r;
                if (k < rows) {
                    if (!row(k, &r)) return false;
                    v += three ? "dot((" + s[0] + ").xyz, (" + r + ").xyz)" : "dot(" + s[0] + ", " + r + ")";
                } else {
                    v += "1.0";
                }
                v += k < 3 ? ", " : ")";
            }
            break;
        }
        default: return Fail("unknown instruction", at - 1);
        }
        Assign(p[0], dst, address, v);
        return true;
    }

    bool mPixel;
    std::string *mError;
    // The minor version of a vertex shader, 0 or 1; it stays 0 for pixel shaders. Below 1, a0 is
    // refused both as a destination and as an index.
    uint32_t mVersion = 0;
    uint32_t mInputs = 0, mSampled = 0;
    std::string mBody;
};

// uFog and uAlphaFunc come before it, as uniforms or as the constants of
// the program built for one draw state.
const char *const kFinishUniforms = "uniform int uFog;\nuniform int uAlphaFunc;\n";
// Function numbers 1 to 7 pick a comparison with uAlphaRef; other values, such as 0 and 8, let
// each fragment pass. vFog is the share of the fragment's own colour: 1 leaves it unchanged, 0
// gives the fog colour. Fog changes only rgb, so the test sees the alpha the shader produced.
const char *const kFinish = R"(
uniform vec4 uFogColour;
uniform float uAlphaRef;

bool AlphaPasses(float a)
{
    float ref = uAlphaRef;
    if (uAlphaFunc == 1) return false;
    if (uAlphaFunc == 2) return a < ref;
    if (uAlphaFunc == 3) return a == ref;
    if (uAlphaFunc == 4) return a <= ref;
    if (uAlphaFunc == 5) return a > ref;
    if (uAlphaFunc == 6) return a != ref;
    if (uAlphaFunc == 7) return a >= ref;
    return true;
}

vec4 D3D8Finish(vec4 current)
{
    if (uFog != 0) current.rgb = mix(uFogColour.rgb, current.rgb, vFog);
    if (!AlphaPasses(current.a)) discard;
    return current;
}
)";

}  // namespace

const char *D3D8FragmentFinishGLSL() { return kFinish; }

// Walks the tokens with a running byte offset: a FLOAT3 in register 0 and a FLOAT2 in register 7
// get offsets 0 and 12 and a stride of 20. The stride is set only when the end token is met, and
// after a failure elements may hold a partial list. Tokens after the end are not looked at.
bool D3D8ParseDeclaration(const std::vector<DWORD> &declaration, std::vector<D3D8VertexElement> *elements,
                          uint32_t *stride, std::string *error)
{
    elements->clear();
    uint32_t offset = 0, used = 0;
    bool stream = false;
    for (size_t i = 0; i < declaration.size(); ++i) {
        const DWORD t = declaration[i];
        if (t == D3DVSD_END()) {
            *stride = offset;
            if (!stream) *error = "no stream in the declaration";
            return stream;
        }
        switch (t & 0xf0000000u) {
        case 0x10000000u:
            if (stream || (t & 0x0fffffffu) != 0) {
                *error = "only stream 0 is supported";
                return false;
            }
            stream = true;
            break;
        case 0x20000000u: {
            const uint32_t reg = t & 0xffff, type = (t >> 16) & 0xfff;
            const uint32_t size = D3D8DeclTypeSize(type);
            // The order of the tests matters: reg is known to be below 16 before it becomes a
            // shift count. used refuses a register declared twice.
            if (!stream || reg >= kVertexInputs || size == 0 || (used & (1u << reg))) {
                *error = "bad register in the declaration";
                return false;
            }
            used |= 1u << reg;
            elements->push_back({reg, type, offset});
            offset += size;
            break;
        }
        case 0x30000000u:
            if ((t & 0x0fffffffu) > 64) {
                *error = "skip too long in the declaration";
                return false;
            }
            // Skips count 4-byte units, so a skip of 3 moves the next element on by 12 bytes.
            offset += 4 * (t & 0x0fffffffu);
            break;
        default: *error = "unknown declaration token"; return false;
        }
    }
    *error = "declaration without an end token";
    return false;
}

bool D3D8TranslateVertexShader(const std::vector<DWORD> &function, std::string *glsl, std::string *error)
{
    Translator t(false, error);
    if (!t.Run(function)) return false;
    std::string out = "#version 330 core\n";
    for (uint32_t r = 0; r < kVertexInputs; ++r)
        if (t.mInputs & (1u << r)) out += "layout(location = " + std::to_string(r) + ") in vec4 v" + std::to_string(r) + ";\n";
    // Declares the registers a body can name, with start values for those the shader leaves
    // unwritten: position 0, 0, 0, 1, no fog, white diffuse and black specular.
    out += R"(uniform vec4 vc[96];
uniform vec2 uViewportSize;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec4 vTex[4];
out float vFog;
// As the hardware does: 1 / 0 and 1 / sqrt(0) are the largest float.
float Rcp(float x) { return x == 0.0 ? 3.402823e38 : 1.0 / x; }
float Rsq(float x) { return x == 0.0 ? 3.402823e38 : inversesqrt(abs(x)); }
void main()
{
    vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0), r3 = vec4(0.0), r4 = vec4(0.0), r5 = vec4(0.0);
    vec4 r6 = vec4(0.0), r7 = vec4(0.0), r8 = vec4(0.0), r9 = vec4(0.0), r10 = vec4(0.0), r11 = vec4(0.0);
    int a0 = 0;
    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0), oFog = vec4(1.0), oD0 = vec4(1.0), oD1 = vec4(0.0);
    vec4 oT0 = vec4(0.0, 0.0, 0.0, 1.0), oT1 = oT0, oT2 = oT0, oT3 = oT0;
)";
    out += t.mBody;
    // The shift is multiplied by w so that it survives the perspective divide. At a width of 640
    // it is then 1/640, and as a pixel spans 2/640 of the range from -1 to 1, that is half a
    // pixel.
    out += R"(    // Clip z from 0 to w becomes GL's -w to w; pixel centres move by half
    // a pixel as for transformed vertices.
    gl_Position = vec4(oPos.x + oPos.w / uViewportSize.x, oPos.y - oPos.w / uViewportSize.y, oPos.z * 2.0 - oPos.w, oPos.w);
    vDiffuse = clamp(oD0, 0.0, 1.0);
    vSpecular = clamp(oD1, 0.0, 1.0);
    vTex[0] = oT0;
    vTex[1] = oT1;
    vTex[2] = oT2;
    vTex[3] = oT3;
    vFog = clamp(oFog.x, 0.0, 1.0);
}
)";
    *glsl = out;
    return true;
}

bool D3D8TranslatePixelShader(const std::vector<DWORD> &function, uint32_t cubeMask, std::string *glsl,
                              std::string *error, const char *finishState)
{
    Translator t(true, error);
    if (!t.Run(function)) return false;
    std::string out = R"(#version 330 core
in vec4 vDiffuse;
in vec4 vSpecular;
in vec4 vTex[4];
in float vFog;
uniform vec4 pc[8];
out vec4 fragColour;
)";
    // Cube and 2D stages sit behind the same Sample names, so the translated body does not depend
    // on cubeMask; only these wrappers do.
    for (uint32_t s = 0; s < kPixelTextures; ++s) {
        const std::string n = std::to_string(s);
        if (cubeMask & (1u << s))
            out += "uniform samplerCube uCube" + n + ";\nvec4 Sample" + n + "() { return texture(uCube" + n + ", vTex[" +
                   n + "].xyz); }\n";
        else
            out += "uniform sampler2D uTex" + n + ";\nvec4 Sample" + n + "() { return texture(uTex" + n + ", vTex[" + n +
                   "].xy); }\n";
    }
    // GLSL needs names declared before use, so uFog and uAlphaFunc must come ahead of kFinish.
    out += finishState ? finishState : kFinishUniforms;
    out += kFinish;
    out += R"(void main()
{
    vec4 r0 = vec4(0.0), r1 = vec4(0.0), t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);
)";
    out += t.mBody;
    // The shader's result is what r0 holds at the end. Pixel registers can be negative, so the
    // clamp to 0 to 1 comes before fog and alpha test.
    out += "    fragColour = D3D8Finish(clamp(r0, 0.0, 1.0));\n}\n";
    *glsl = out;
    return true;
}
