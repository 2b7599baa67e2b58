package com.norvik.cloud.vlkit;

import androidhost.testsupport.BridgeCases;
import androidhost.testsupport.LifecycleCases;

import java.util.List;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The lifecycle cases and the table of common natives shared by the three kits, against VezorerIrarKit. */
class LifecycleTest {
    static List<LifecycleCases.Case> cases() {
        return LifecycleCases.all(new KeyerDriver());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("cases")
    void lifecycle(LifecycleCases.Case c) throws Exception {
        c.run();
    }

    static List<LifecycleCases.Case> commonNatives() {
        return BridgeCases.all(new KeyerDriver());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("commonNatives")
    void commonNative(LifecycleCases.Case c) throws Exception {
        c.run();
    }
}
