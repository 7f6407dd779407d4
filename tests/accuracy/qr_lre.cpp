// Prints the correct digits (log relative error per coefficient) that the QR
// fit gets on the NIST StRD problems of nist_fits.h, refined and plain, and
// the largest |x(j)| of the zero columns:
//   <build>/tests/accuracy/marl-qr-lre
#include <cmath>
#include <cstdio>
#include <vector>

#include "fits/fits.h"
#include "nist_fits.h"

int main() {
  using marl::test::CertifiedFit;
  const std::size_t columns = static_cast<std::size_t>(marl::kDim);
  for (const CertifiedFit& f :
       {marl::test::wampler1(), marl::test::wampler2(), marl::test::longley()}) {
    for (const bool refine : {true, false}) {
      std::vector<double> x(columns);
      std::vector<double> work(marl::detail::qrWorkspaceDoubles(f.rows, 1));
      int rank = 0;
      if (marl::detail::qrFit(f.M.data(), f.rows, f.y.data(), 1, x.data(), &rank, refine,
                              work.data(), work.size(), 1) != marl::Status::kOk) {
        std::fprintf(stderr, "%s: the fit failed\n", f.name);
        return 1;
      }
      std::printf("%-9s %-8s rank %2d:", f.name, refine ? "refined" : "plain", rank);
      for (std::size_t j = 0; j < f.certified.size(); ++j) {
        std::printf(" %5.1f", marl::test::logRelativeError(x[j], f.certified[j]));
      }
      double rest = 0.0;
      for (std::size_t j = f.certified.size(); j < columns; ++j)
        rest = std::fmax(rest, std::fabs(x[j]));
      std::printf("   (zero columns: max |x| = %g)\n", rest);
    }
  }
  return 0;
}
