// Ritz pairs of a Lanczos run: a tridiagonal matrix on which the QR steps
// for tridiagonal input fail to converge in Release builds (100 steps of a
// probe on a 2,869-node power grid) still gets its eigen-decomposition.

#include <doctest/doctest.h>

#include <cmath>
#include <vector>

#include "analysis/path/spectral.h"

using namespace tovrin;

namespace {

// The diagonal of T, written as exact hexadecimal doubles so that every build reads the same bits;
// the test requires exactly 100 of them.
const std::vector<double> DIAG = {
    0x1.4a98c0a88db95p-5, 0x1.189628eaf602fp-1, 0x1.fe9a95b34333cp+1, 0x1.518c12b4e5f71p+2,
    0x1.0998c2213e2f8p+0, 0x1.028acc9281b76p+0, 0x1.d953fecf814bbp-1, 0x1.41c2dace9a496p-1,
    0x1.357a80f1da82fp-1, 0x1.f97ca5bde6576p-3, 0x1.ec8c856f02bacp-2, 0x1.59b98b89f3707p-4,
    0x1.8113dfc7ece0bp-2, 0x1.bd7d544c661d4p-3, 0x1.44bea6452ed02p-1, 0x1.11175849acc2ap-5,
    0x1.48fc1741f4f33p-2, -0x1.ebc0a887777ebp-4, 0x1.ecdef3f35e3fbp-3, -0x1.4b7d7bc99d7e8p-3,
    0x1.bbec3e1531410p-3, 0x1.68e727a39102ep-4, 0x1.ac5ec76c0da86p-2, 0x1.322bbf9120e6ap-2,
    0x1.27195d8db810ep-1, 0x1.76f578e30a1a5p-2, 0x1.155c246357e9cp-1, 0x1.8e3a3c30d48d3p-2,
    0x1.41194d833206dp-1, 0x1.31e539d44f812p+2, 0x1.1d30d550bfb04p+2, 0x1.a0244eab2e99bp-1,
    0x1.9ffca69b74fd9p-2, 0x1.d8a7c9ae37e62p-3, 0x1.07fad1d5f106ap-2, 0x1.69ba1c64c41fcp-5,
    0x1.a6e27775e1902p-3, 0x1.46b91db43f6a5p-3, 0x1.70f373c8abb16p-2, 0x1.544b04286d955p-3,
    0x1.98911b77e81eap-2, 0x1.302517bcd7841p-2, 0x1.5ecc93964205cp-1, 0x1.3f1e241b7fae4p-2,
    0x1.2a78add221ccap-2, 0x1.c6c84b963c619p-3, 0x1.bce5afd9fe49dp-3, 0x1.477d2e5210227p-4,
    0x1.7ab231e6d23eap-2, 0x1.25ed72ba90f5bp-2, 0x1.41f02548d90c5p-2, 0x1.03980e6033893p-2,
    0x1.a4a16a10fca19p-2, 0x1.36eb56f47e251p-1, 0x1.022b031ca5986p+2, 0x1.5c1afa1e5c2f7p+2,
    0x1.81c906c4fe250p-1, 0x1.7f7e922454cdfp-2, 0x1.66e3a1f2c248ep-3, 0x1.1a70757d88eadp-2,
    0x1.03db83cc2511bp-2, 0x1.1bdb963cf4b97p-3, 0x1.909251319b259p-4, 0x1.09844242619bcp-2,
    0x1.361f9bbbe6c4ap-2, 0x1.5e010324cfe9fp-2, 0x1.a64d27a0c7ed7p-1, 0x1.39933faaa5fafp+0,
    0x1.4422aca5d7fd2p+0, 0x1.35d215f7d80adp-1, 0x1.08a33850362afp-1, 0x1.53d73fc23ab0fp-3,
    0x1.54f284942179ep-2, 0x1.e8e8c121f5619p-4, 0x1.320922aa01ffep-2, 0x1.3b18b81d78e31p-2,
    0x1.9450ead79a32ep-2, 0x1.8d2ab80a24d40p-2, 0x1.5296c5d0b0421p+0, 0x1.a8f64f0c566bep+2,
    0x1.3491a30fd5750p+1, 0x1.e0a8bb5aa523fp-2, 0x1.af30f478c363cp-2, 0x1.684d73e7cf1a7p-2,
    0x1.eb2766c2dc15cp-2, 0x1.d0d43846b9477p-3, 0x1.82c652690232bp-2, 0x1.2b4e743e2dff0p-3,
    0x1.b7420e0ffba3bp-3, 0x1.0957ed34bae82p-2, 0x1.a11178bdaea1fp-2, 0x1.ef33debd1b5abp-3,
    0x1.c882de0808e32p-2, 0x1.30e18eecbba6ep-2, 0x1.d7227656dde00p-2, 0x1.361308e39bbcbp-4,
    0x1.a66fa09f03cdcp-2, 0x1.6d702dac57f47p-2, 0x1.3319ca78f30fdp-2, 0x1.99555c9bab0c2p-2,
};

// The off-diagonal of the symmetric T, one entry shorter than DIAG. Entry i couples rows i and i+1
// and appears twice in T, once above and once below the diagonal.
const std::vector<double> SUB = {
    0x1.acb4f7b94fb09p+0, 0x1.5d1b00fded9dep+1, 0x1.42b37618eb363p+2, 0x1.98b253ce629f6p+1,
    0x1.5176cb118345ap+1, 0x1.49cdb45fb8c2cp+1, 0x1.5ce58fe735d19p+1, 0x1.3809358d9f659p+1,
    0x1.3474f2aecb453p+1, 0x1.1b8f70944421ap+1, 0x1.1245d71b7b501p+1, 0x1.141977ec6a784p+1,
    0x1.148dae0a4c7f5p+1, 0x1.16c4b23026fedp+1, 0x1.0ec967a956503p+1, 0x1.206157bd57588p+1,
    0x1.1b3b90acb53dep+1, 0x1.2981d33a9f5e9p+1, 0x1.20b13f681bdeap+1, 0x1.1cf277b9188f4p+1,
    0x1.0d9d42ca45dadp+1, 0x1.17b3c953caaefp+1, 0x1.0915e0086b1e8p+1, 0x1.1a581c407e627p+1,
    0x1.0e963b02cea91p+1, 0x1.1fc4353999b4ep+1, 0x1.05dd75b1395dap+1, 0x1.19b6c88d81f88p+1,
    0x1.60f1d8c898322p+1, 0x1.4dd612e242292p+2, 0x1.791e8b6e1296cp+1, 0x1.175194f7ef011p+1,
    0x1.0fbf7f9e2155dp+1, 0x1.028d5f148f4b4p+1, 0x1.17a5540b1b6b4p+1, 0x1.17fdeef8f1a15p+1,
    0x1.1df008932aef6p+1, 0x1.069b0b0045416p+1, 0x1.1765082415835p+1, 0x1.08a40b469a677p+1,
    0x1.1b9b9b781777bp+1, 0x1.17c5d9a3b848ep+1, 0x1.1060c77caf2a9p+1, 0x1.0b909b73b3437p+1,
    0x1.0c180fa4e3905p+1, 0x1.111a9a8aa512cp+1, 0x1.04af08a8f2767p+1, 0x1.0c4525d060568p+1,
    0x1.146f573f6e4efp+1, 0x1.0a4db8f9b6375p+1, 0x1.01dd5a90794fap+1, 0x1.10c0367e44b71p+1,
    0x1.09007d6b3b90cp+1, 0x1.5796bf4bd44cap+1, 0x1.43aa3463640cap+2, 0x1.7b2f1ff84ae6dp+1,
    0x1.1ca7d91a78730p+1, 0x1.049c17235f33cp+1, 0x1.10824b51ba16dp+1, 0x1.f705c9e39ff89p+0,
    0x1.022b0c336184cp+1, 0x1.ff1ddcfbc9565p+0, 0x1.0d3ee768a2304p+1, 0x1.09d3ce3fa9da8p+1,
    0x1.17731ca940064p+1, 0x1.15cca30324a76p+1, 0x1.4487e0d5dcc5ep+1, 0x1.4b5d6e68bbe30p+1,
    0x1.34311a81945e4p+1, 0x1.140581d672d79p+1, 0x1.08e5707c5ac5fp+1, 0x1.0acb432eac68dp+1,
    0x1.fb87a55e3abaep+0, 0x1.ffd259650e368p+0, 0x1.03684fc17ca99p+1, 0x1.078445af0f1b0p+1,
    0x1.fb55d1baf044fp+0, 0x1.09b1f591e74bep+1, 0x1.d1801f9cc81f0p+1, 0x1.1d4c40c0a28dcp+2,
    0x1.2ceb68c84f00ep+1, 0x1.f8ba15a79086cp+0, 0x1.0540a1d71ac1bp+1, 0x1.f87dae230b470p+0,
    0x1.feafbbf74eabep+0, 0x1.fb615eeb67059p+0, 0x1.034752c941a39p+1, 0x1.f9003daad10c2p+0,
    0x1.fa961456ff079p+0, 0x1.085665ac82b4cp+1, 0x1.0524072979b92p+1, 0x1.0f823dfc65fc0p+1,
    0x1.0352322284909p+1, 0x1.0c3ca251e4e6cp+1, 0x1.02bb234131428p+1, 0x1.0364d4b2b56dfp+1,
    0x1.0be42515d66dfp+1, 0x1.075ca73502dc2p+1, 0x1.ff51428fa9246p+0,
};

// The eigenvalues are checked through the trace and the Frobenius norm, which
// fix their sum and their sum of squares.
double sum_of(const std::vector<double>& xs, double power) {
    double s = 0.0;
    // Only powers 1 and 2 are asked for here; an empty vector gives 0.
    for (double x : xs) s += std::pow(x, power);
    return s;
}

}  // namespace

TEST_CASE("a tridiagonal matrix the tridiagonal QR steps cannot finish still gets its Ritz pairs") {
    REQUIRE(DIAG.size() == 100);
    REQUIRE(SUB.size() == 99);
    // One eigenvalue per row of T, each paired with the first component of its unit eigenvector.
    // The decomposition must come back complete even though the tridiagonal QR steps stall on this
    // input.
    const RitzPairs ritz = tridiagonal_ritz_pairs(DIAG, SUB);
    REQUIRE(ritz.values.size() == 100);
    REQUIRE(ritz.first_components.size() == 100);
    // The trace of T is the sum of its diagonal, and it equals the sum of the eigenvalues. The
    // 1e-12 tolerance is relative to that sum.
    CHECK(sum_of(ritz.values, 1) == doctest::Approx(sum_of(DIAG, 1)).epsilon(1e-12));
    // The squared Frobenius norm counts each diagonal entry once and each off-diagonal entry
    // twice, because T is symmetric. It equals the sum of the squared eigenvalues.
    CHECK(sum_of(ritz.values, 2) == doctest::Approx(sum_of(DIAG, 2) + 2 * sum_of(SUB, 2)).epsilon(1e-12));
    // The first components of an orthonormal eigenvector basis form the first row of an orthogonal
    // matrix, so their squares sum to 1. A missing or unnormalised vector would break this.
    CHECK(sum_of(ritz.first_components, 2) == doctest::Approx(1.0).epsilon(1e-12));
    // The quadrature weights of the first basis vector reproduce T's first
    // entries: e1' T e1 and e1' T^2 e1.
    double m1 = 0.0, m2 = 0.0;
    for (std::size_t i = 0; i < 100; ++i) {
        // The weight w_i is the squared first component of eigenvector i. Then the sum of w_i
        // times λ_i is (Q Λ Q')₁₁, which is T₁₁, and the sum of w_i times λ_i² is (T²)₁₁.
        const double w = ritz.first_components[i] * ritz.first_components[i];
        m1 += w * ritz.values[i];
        m2 += w * ritz.values[i] * ritz.values[i];
    }
    // This uses a looser relative tolerance than the checks above, since each eigenvalue is scaled
    // by its weight before summing.
    CHECK(m1 == doctest::Approx(DIAG[0]).epsilon(1e-10));
    // Row 1 of T holds only DIAG[0] and SUB[0]. So (T²)₁₁ is DIAG[0]² + SUB[0]², and no other
    // entry takes part.
    CHECK(m2 == doctest::Approx(DIAG[0] * DIAG[0] + SUB[0] * SUB[0]).epsilon(1e-10));
}

TEST_CASE("a one-entry tridiagonal matrix is its own Ritz pair") {
    // A 1×1 matrix with an empty off-diagonal. Its only eigenvalue is the entry itself, and it is
    // compared exactly. Its eigenvector is either +1 or -1, and the sign is not fixed, hence the
    // fabs.
    const RitzPairs ritz = tridiagonal_ritz_pairs({2.5}, {});
    REQUIRE(ritz.values.size() == 1);
    CHECK(ritz.values[0] == 2.5);
    CHECK(std::fabs(ritz.first_components[0]) == 1.0);
}
