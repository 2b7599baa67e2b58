// Row-major float matrices. A newly shaped matrix is the identity pattern
// (1 where row == column, also for non-square shapes). Handed to GL flattened
// row by row with the transpose flag set, so shaders see the same matrix.
#ifndef GRF_GRFMATRIX_H
#define GRF_GRFMATRIX_H

#include <cstdlib>

namespace GRF {

template <typename T>
class Matrix {
 public:
  Matrix(int rows, int cols) { alloc(rows, cols); }
  Matrix(const Matrix& o) {
    resize(o.rows_, o.cols_);
    copy_from(o);
  }
  Matrix& operator=(const Matrix& o) {
    if (this != &o) {
      resize(o.rows_, o.cols_);
      copy_from(o);
    }
    return *this;
  }
  virtual ~Matrix() { free(); }

  // Same shape: keeps the elements. New shape: identity pattern. Returns 0.
  int resize(int rows, int cols) {
    if (rows == rows_ && cols == cols_) return 0;
    free();
    alloc(rows, cols);
    return 0;
  }

  Matrix transpose() const {
    Matrix t(cols_, rows_);
    for (int i = 0; i < t.rows_; ++i)
      for (int j = 0; j < t.cols_; ++j) t.data_[i][j] = data_[j][i];
    return t;
  }

  // Writes the elements row by row; with a null buffer, malloc()s get_mat_len() bytes (caller free()s).
  T* get_mat(T* buf) const {
    if (!buf) buf = static_cast<T*>(std::malloc(static_cast<size_t>(get_mat_len())));
    for (int i = 0; i < rows_; ++i)
      for (int j = 0; j < cols_; ++j) buf[i * cols_ + j] = data_[i][j];
    return buf;
  }
  // Size in bytes, not elements.
  int get_mat_len() const { return rows_ * cols_ * static_cast<int>(sizeof(T)); }

  // Releases the storage; the recorded shape stays.
  void free() {
    if (data_) {
      for (int i = 0; i < rows_; ++i) delete[] data_[i];
      delete[] data_;
      data_ = nullptr;
    }
  }

  // Identity-initialised storage for the shape; nothing when either count is 0.
  void alloc(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    data_ = nullptr;
    if (rows <= 0 || cols <= 0) return;
    data_ = new T*[rows];
    for (int i = 0; i < rows; ++i) {
      data_[i] = new T[cols];
      for (int j = 0; j < cols; ++j) data_[i][j] = (i == j) ? T(1) : T(0);
    }
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  T* operator[](int i) { return data_[i]; }
  const T* operator[](int i) const { return data_[i]; }
  T& at(int i, int j) { return data_[i][j]; }
  const T& at(int i, int j) const { return data_[i][j]; }

 protected:
  void copy_from(const Matrix& o) {
    for (int i = 0; i < rows_; ++i)
      for (int j = 0; j < cols_; ++j) data_[i][j] = o.data_[i][j];
  }

  int rows_ = 0;
  int cols_ = 0;
  T** data_ = nullptr;
};

template <typename T>
class Matrix4x4 : public Matrix<T> {
 public:
  Matrix4x4() : Matrix<T>(4, 4) {}
  Matrix4x4(const Matrix4x4& o) : Matrix<T>(o) {}
  Matrix4x4(const Matrix<T>& o) : Matrix<T>(o) {}  // NOLINT: products convert back implicitly
  Matrix4x4& operator=(const Matrix4x4& o) {
    Matrix<T>::operator=(o);
    return *this;
  }
  Matrix4x4& operator=(const Matrix<T>& o) {
    Matrix<T>::operator=(o);
    return *this;
  }

  // Orthographic projection; see GRF2DCrop for the pixel convention it serves.
  int set_ortho(T a1, T a2, T a3, T a4, T a5, T a6) {
    this->resize(4, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) this->data_[i][j] = T(0);
    this->data_[0][0] = static_cast<T>(2.0 / static_cast<double>(a2 - a1));
    this->data_[0][3] = -(a2 + a1) / (a2 - a1);
    this->data_[1][1] = static_cast<T>(2.0 / static_cast<double>(a3 - a4));
    this->data_[1][3] = -(a3 + a4) / (a3 - a4);
    this->data_[2][2] = static_cast<T>(-2.0 / static_cast<double>(a6 - a5));
    this->data_[2][3] = -(a6 + a5) / (a6 - a5);
    this->data_[3][3] = T(1);
    return 0;
  }
  // diag(sx, sy, sz, 1), every other element 0.
  int set_scale(T sx, T sy, T sz) {
    this->resize(4, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) this->data_[i][j] = T(0);
    this->data_[0][0] = sx;
    this->data_[1][1] = sy;
    this->data_[2][2] = sz;
    this->data_[3][3] = T(1);
    return 0;
  }
  // Writes column 3 of rows 0-2 only.
  int set_trans(T tx, T ty, T tz) {
    this->resize(4, 4);
    this->data_[0][3] = tx;
    this->data_[1][3] = ty;
    this->data_[2][3] = tz;
    return 0;
  }
};

template <typename T>
class Matrix3x3 : public Matrix<T> {
 public:
  Matrix3x3() : Matrix<T>(3, 3) {}
  Matrix3x3(const Matrix3x3& o) : Matrix<T>(o) {}
  Matrix3x3(const Matrix<T>& o) : Matrix<T>(o) {}  // NOLINT
  Matrix3x3& operator=(const Matrix3x3& o) {
    Matrix<T>::operator=(o);
    return *this;
  }
};

// Logs a shape mismatch (see GRFMatrix.cpp) and yields A.rows x B.cols zeros.
Matrix<float> operator*(const Matrix<float>& a, const Matrix<float>& b);

}  // namespace GRF

#endif
