/*
 * Multiplies two float matrices; when the inner dimensions differ, it logs the shapes and returns
 * zeros in the shape a.rows() by b.cols().
 */
#include <grf/GRFLog.h>
#include <grf/GRFMatrix.h>

namespace GRF {

Matrix<float> operator*(const Matrix<float>& a, const Matrix<float>& b) {
  Matrix<float> r(a.rows(), b.cols());
  for (int i = 0; i < r.rows(); ++i)
    for (int j = 0; j < r.cols(); ++j) r[i][j] = 0.0f;
  if (b.rows() != a.cols()) {
    GRF_LOG("Matrix * Error, Matrix A Shape (%d, %d) != Matrix B Shape (%d, %d)\n", a.rows(), a.cols(), b.rows(),
            b.cols());
    return r;
  }
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < b.cols(); ++j) {
      float sum = 0.0f;
      // For 2x3 times 3x4 this sums three products for each of the 8 cells.
      for (int k = 0; k < a.cols(); ++k) sum += a[i][k] * b[k][j];
      r[i][j] = sum;
    }
  return r;
}

}  // namespace GRF
