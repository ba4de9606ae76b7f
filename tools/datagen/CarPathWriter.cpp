/*
 * Turns car positions and axis rows into one car-path block in memory and puts the demo block on
 * disk. CarPathWriteDemo takes its samples from CarPathDemoSamples, checks their range and has
 * CarPathWriteBlock encode them. That function stores a sample either as floats with a quaternion
 * or as bit fields through CarPathWritePacked, and sets the header in front once the sample size
 * is known. No state is kept between calls.
 */
#include "tools/datagen/CarPathWriter.h"

#include "tools/datagen/DataGen.h"
#include "tools/datagen/DemoOval.h"

#include <cmath>
#include <cstdio>

static constexpr float kPi = 3.14159265f;

// A field quantised into n bits; the layout's rounding, held to its range.
static uint32_t Field(float value, float lo, float hi, float scaled, uint32_t bits)
{
    uint32_t top = (1u << bits) - 1;
    // Written as a negated test so that NaN also gives 0 and never reaches lrintf.
    if (!(value > lo)) return 0;
    if (value >= hi) return top;
    // Float rounding in scaled may still carry a value past an end, and a bit too many would spill
    // into the neighbouring field, since the packing does not mask.
    long q = lrintf(scaled);
    return q < 0 ? 0 : (q > long(top) ? top : uint32_t(q));
}

void CarPathWritePacked(const CarPathWriterSample &s, uint8_t out[16])
{
    float x = float(s.x), y = float(s.y), z = float(s.z);
    // Angles from the axis rows: heading, roll, pitch.
    float a0 = float(std::atan2(s.rows[0][1], s.rows[0][0]));
    float a1 = float(std::atan2(s.rows[1][2], s.rows[2][2]));
    // Rounding can leave a unit row's component slightly beyond 1, where asin returns NaN, so the
    // ends are set to a quarter turn directly.
    double sp = -s.rows[0][2];
    float a2 = float(sp <= -1.0 ? -M_PI / 2 : (sp >= 1.0 ? M_PI / 2 : std::asin(sp)));

    // One step is 2.0e7 / 1048575, about 19 units (1.9 mm), in x and z, and 655360 / 65535, about
    // 10 units, in y.
    uint32_t qx = Field(x, -1.0e7f, 1.0e7f, (x + 1.0e7f) * 5.0e-8f * 1048575.0f, 20);
    uint32_t qy = Field(y, -327680.0f, 327680.0f, (y + 327680.0f) * (1.0f / 655360.0f) * 65535.0f, 16);
    uint32_t qz = Field(z, -1.0e7f, 1.0e7f, (z + 1.0e7f) * 5.0e-8f * 1048575.0f, 20);
    uint32_t q0 = Field(a0, -kPi, kPi, (a0 + kPi) / (2.0f * kPi) * 16383.0f, 14);
    uint32_t q1 = Field(a1, -kPi, kPi, (a1 + kPi) / (2.0f * kPi) * 8191.0f, 13);
    uint32_t q2 = Field(a2, -kPi / 2, kPi / 2, (a2 + kPi / 2) / kPi * 8191.0f, 13);

    // Bits over three words: x 0-19; y 20-35 with its high 12 bits first;
    // z 36-55; angle 0 56-69 with its high 8 bits first; angle 1 70-82;
    // angle 2 83-95. Then the control word.
    uint32_t w[4];
    w[0] = qx | (qy >> 4) << 20;
    w[1] = (qy & 15) | qz << 4 | (q0 >> 6) << 24;
    w[2] = (q0 & 63) | q1 << 6 | q2 << 19;
    w[3] = s.word;
    for (int i = 0; i < 4; i++)
        for (int b = 0; b < 4; b++) out[4 * i + b] = uint8_t(w[i] >> (8 * b));
}

// The unit quaternion of the axis rows, for raw samples.
static void Quaternion(const double m[3][3], double q[4])
{
    // Each branch divides by four times a component that is at least one half, so for orthonormal
    // rows s does not fall below 2. The identity has trace 3, s = 4 and gives (0, 0, 0, 1), the
    // scalar being last.
    double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0) {
        double s = std::sqrt(trace + 1.0) * 2.0;
        q[3] = 0.25 * s;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2.0;
        q[3] = (m[2][1] - m[1][2]) / s;
        q[0] = 0.25 * s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2.0;
        q[3] = (m[0][2] - m[2][0]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[1] = 0.25 * s;
        q[2] = (m[1][2] + m[2][1]) / s;
    } else {
        double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2.0;
        q[3] = (m[1][0] - m[0][1]) / s;
        q[0] = (m[0][2] + m[2][0]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
        q[2] = 0.25 * s;
    }
}

std::vector<uint8_t> CarPathWriteBlock(uint32_t format, const CarPathWriterHeader &header,
                                       const std::vector<uint8_t> &extra, uint32_t statedExtraSize,
                                       const std::vector<CarPathWriterSample> &samples)
{
    // Samples are encoded first because their byte count is the block's first word. Both encodings
    // put the control word at byte 12 of a sample; any format but 0 is packed.
    DataGenBuffer samplesOut;
    for (const CarPathWriterSample &s : samples) {
        if (format == 0) {
            double q[4];
            Quaternion(s.rows, q);
            samplesOut.F32(float(s.x));
            samplesOut.F32(float(s.y));
            samplesOut.F32(float(s.z));
            samplesOut.U32(s.word);
            for (double c : q) samplesOut.F32(float(c));
        } else {
            uint8_t p[16];
            CarPathWritePacked(s, p);
            samplesOut.Bytes(p, 16);
        }
    }
    DataGenBuffer b;
    b.U32(uint32_t(samplesOut.Size()));  // 0: sample data size
    b.U32(header.playerTeam);            // 4
    b.U32(header.cars);                  // 8
    b.U32(header.session);               // 12
    b.U32(header.options);               // 16
    b.U32(header.difficulty);            // 20
    b.U32(statedExtraSize);              // 24
    b.U32(format);                       // 28
    b.Bytes(extra.data(), extra.size()); // 32
    b.Bytes(samplesOut.bytes.data(), samplesOut.Size());
    return b.bytes;
}

static DemoOvalVec Cross(const DemoOvalVec &a, const DemoOvalVec &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static DemoOvalVec Unit(const DemoOvalVec &v)
{
    double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

std::vector<CarPathWriterSample> CarPathDemoSamples()
{
    const DemoOval &oval = DemoOvalGet();
    const double speed = 160.0 * 89.38889;  // units per 20 ms tick
    // lapLength / speed is about 1687.86, so there are 1688 ticks, and the last, 1687, lies some
    // 12300 units short of the full lap, less than one step.
    const uint32_t ticks = uint32_t(oval.lapLength / speed) + 1;
    const double start[2] = {0.0, -80000.0};
    const double lane[2] = {-0.3, 0.3};
    std::vector<CarPathWriterSample> out;
    for (uint32_t t = 0; t < ticks; t++) {
        for (int car = 0; car < 2; car++) {
            DemoOvalSample s = oval.Sample(start[car] + speed * t);
            DemoOvalVec p = DemoOval::At(s, lane[car], 0.0);
            DemoOvalVec up = Unit(Cross(s.lateral, s.forward));
            if (up.y < 0) up = {-up.x, -up.y, -up.z};
            DemoOvalVec fwd = Unit(s.forward);
            // right is derived after any flip of up, which keeps the three axes a right-handed
            // set, as Quaternion needs a pure rotation; it points against the oval's lateral
            // direction.
            DemoOvalVec right = Unit(Cross(up, fwd));
            CarPathWriterSample c = {p.x, p.y, p.z, 0x200000u, {}};
            const DemoOvalVec axes[3] = {right, up, fwd};
            for (int r = 0; r < 3; r++) {
                c.rows[r][0] = axes[r].x;
                c.rows[r][1] = axes[r].y;
                c.rows[r][2] = axes[r].z;
            }
            out.push_back(c);
        }
    }
    return out;
}

bool CarPathWriteDemo(const std::string &root)
{
    std::vector<CarPathWriterSample> samples = CarPathDemoSamples();
    // Field would silently pin an outlying position to the edge of its range, so such a sample
    // stops the write here instead.
    for (const CarPathWriterSample &s : samples) {
        if (std::fabs(s.x) >= 1.0e7 || std::fabs(s.z) >= 1.0e7 || std::fabs(s.y) >= 327680.0) {
            std::fprintf(stderr, "car path: demo sample outside the packed range\n");
            return false;
        }
    }
    // Formats 0 to 2 count path cars as header word 2 + 1.
    CarPathWriterHeader header = {0, 1, 0, 0, 0};
    return DataGenWriteFile(root, "Misc/TexasLaps.cpb", CarPathWriteBlock(1, header, {}, 0, samples));
}
