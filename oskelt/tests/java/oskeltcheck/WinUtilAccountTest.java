package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.util.List;
import java.util.Map;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** authenticateUser in JVMs under pam_wrapper, with the test's PAM services. */
class WinUtilAccountTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', quoteCharacter = '"', value = {
        "oskelt_test    | alice       | right-horse-battery | 0",
        "oskelt_test    | alice       | wrong-horse         | -2",
        "oskelt_test    | alice       | right-horse-battery\u0000tail | -2",
        "oskelt_test    | alice       | \"\"                  | -2",
        "oskelt_test    | alice       | <null>              | -2",
        "oskelt_test    | <null>      | right-horse-battery | -2",
        "oskelt_test    | nobody-here | right-horse-battery | -2",
        "oskelt_expired | bob         | b0b's pass w\u00F6rd  | -3",
        // dave's password is "pw" and two U+FFFD: a lone surrogate in its
        // place has no UTF-8 form and is refused, not read as U+FFFD.
        "oskelt_test    | dave        | pw\uFFFD\uFFFD      | 0",
        "oskelt_test    | dave        | pw\uFFFD\uD800      | -2",
        "oskelt_test    | dave        | pw\uDFFF\uFFFD      | -2",
        "oskelt_test    | dave        | pw\uDFFF\uD800      | -2",
        // erin's name and password hold characters beyond the BMP: pairs.
        "oskelt_test    | erin\uD83D\uDC31 | key\uD83D\uDD11 | 0",
        "oskelt_test    | erin\uD83D\uDC31 | key\uD83D       | -2",
        "oskelt_test    | erin\uD83D       | key\uD83D\uDD11 | -2",
        "oskelt_test    | erin\uDC31       | key\uD83D\uDD11 | -2",
        "oskelt_test    | erin\uDC31\uD83D | key\uD83D\uDD11 | -2",
    })
    void checksThePasswordByPam(String service, String user, String password, int result) throws Exception {
        String[] outputs = ChildJvm.runWithErrors(AccountProbe.class,
                Map.of("LD_PRELOAD", ChildJvm.env("OSKELT_TEST_PAM_PRELOAD"), "PAM_WRAPPER", "1",
                        "PAM_WRAPPER_SERVICE_DIR", ChildJvm.env("OSKELT_TEST_PAM_SERVICES"),
                        "OSKELT_PAM_SERVICE", service),
                List.of(), ChildJvm.hex(user), ChildJvm.hex(password == null ? "" : password));
        assertEquals("result=" + result + "\n", outputs[0]);
        if (password != null && !password.isEmpty() && !password.equals("<null>")) {
            assertFalse(outputs[1].contains(password), "the password in the output");
        }
    }
}
