package de.tesk.device.foreigndevices.spectrometer;

/** A dark spectrum (also the intensity spectra of a spectrometer). */
public class DarkSpectrum extends SpectrumFields {
    public DarkSpectrum(float intTime, short specSize, short startPix, short endPix, int average, int channel,
            short smooth, long timeMs) {
        super(intTime, specSize, startPix, endPix, average, channel, smooth, timeMs);
    }
}
