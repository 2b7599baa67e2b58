package com.norvik.cloud.grf;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The edges of the size bounds (the kit tests take one size on either side), and the matrix copy. */
class KitChecksTest {
    @ParameterizedTest(name = "{0}x{1} taken: {2}")
    @CsvSource({
        "1, 1, true",
        "32768, 1, true",
        "1, 32768, true",
        "32768, 16383, true",    // 2^31 - 2^17 bytes
        "32769, 1, false",
        "1, 32769, false",
        "32768, 16384, false",   // 2^31 bytes
        "0, 16, false",
        "16, -1, false",
        "-2147483648, -2147483648, false",
    })
    void sizes(int width, int height, boolean taken) {
        if (taken) {
            KitChecks.requireSize("TestKit", width, height);
        } else {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                                                      () -> KitChecks.requireSize("TestKit", width, height));
            assertEquals("TestKit: ", e.getMessage().substring(0, 9));
        }
    }

    @Test
    void aMatrixIsCopiedAndHasSixteenFloats() {
        float[] m = KitChecks.identity();
        float[] copy = KitChecks.requireMatrix("TestKit", m);
        assertNotSame(m, copy);
        m[0] = 5;
        assertArrayEquals(new float[] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, KitChecks.identity(),
                          "identity() hands out its own array");
        assertEquals(1, copy[0]);
        assertThrows(IllegalArgumentException.class, () -> KitChecks.requireMatrix("TestKit", new float[15]));
        assertThrows(NullPointerException.class, () -> KitChecks.requireMatrix("TestKit", null));
    }
}
