// Detrended partial cross-correlation: the coefficient of two series with
// the others of the set held fixed, from the inverse P of the matrix of
// their DCCA coefficients, -P_ij / sqrt(P_ii P_jj).
#pragma once

#include <cstdint>

// A pivot of the coefficient matrix's Cholesky factorisation at or below
// this (the matrix's diagonal is 1) makes it singular: one series is, to
// within rounding, a combination of the others at that scale.
constexpr double singular_pivot = 1e-12;

// The partial coefficients of the K x K coefficient matrix rho (row-major,
// symmetric, unit diagonal) into partial (K x K, unit diagonal). False when
// rho is singular (a pivot at or below singular_pivot, or not a number):
// partial is then NaN off the diagonal. Plain double arithmetic in a fixed
// order: the same rho gives the same bits on any machine.
bool partial_correlations(const double *rho, uint32_t K, double *partial);
