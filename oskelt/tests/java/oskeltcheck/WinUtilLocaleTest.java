package oskeltcheck;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import java.util.Map;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The locale natives in JVMs whose environment names one locale by LANG alone. */
class WinUtilLocaleTest {
    private static final List<String> CATEGORIES = List.of("LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME",
            "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LANGUAGE");

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "de_DE.UTF-8 | ,  | .      | . | : | ; | dd.MM.yyyy | ddd dd MMM yyyy | HH:mm:ss    |    |",
        "en_US.UTF-8 | .  | ,      | / | : | , | MM/dd/yyyy | ddd dd MMM yyyy | hh:mm:ss tt | AM | PM",
        "fr_FR.UTF-8 | ,  | '\u202F' | / | : | ; | dd/MM/yyyy | ddd dd MMM yyyy | HH:mm:ss    |    |",
        "pt_PT.UTF-8 | ,  | .      | / | : | ; | dd/MM/yyyy | ddd dd MMM yyyy | HH:mm:ss    |    |",
    })
    void answersTheUsersLocale(String locale, String decimal, String grouping, String date, String time,
            String list, String shortDate, String longDate, String timeFormat, String am, String pm)
            throws Exception {
        String output = ChildJvm.run(LocaleProbe.class,
                Map.of("LANG", locale, "LOCPATH", ChildJvm.env("OSKELT_TEST_LOCALES")), CATEGORIES);
        String expected = String.join("\n",
                "decimal=" + ChildJvm.hex(decimal), "grouping=" + ChildJvm.hex(grouping),
                "date=" + ChildJvm.hex(date), "time=" + ChildJvm.hex(time), "list=" + ChildJvm.hex(list),
                "short=" + ChildJvm.hex(shortDate), "long=" + ChildJvm.hex(longDate),
                "timeFormat=" + ChildJvm.hex(timeFormat), "am=" + ChildJvm.hex(am == null ? "" : am),
                "pm=" + ChildJvm.hex(pm == null ? "" : pm)) + "\n";
        assertEquals(expected, output);
    }
}
