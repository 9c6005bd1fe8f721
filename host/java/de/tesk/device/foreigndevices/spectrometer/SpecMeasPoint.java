package de.tesk.device.foreigndevices.spectrometer;

/** The values of a spectrum at one wavelength, or one line of a calibration lamp. */
public class SpecMeasPoint {
    public double absorbance;
    public double transmittance;
    public double counts;
    public double countsRef;
    public double countsDark;
    public double wavelength;
    public int pixel;
    public double saturated;
    public long time;

    public SpecMeasPoint(double absorbance, double transmittance, double counts, double countsRef,
            double countsDark, double wavelength, int pixel, double saturated, long time) {
        this.absorbance = absorbance;
        this.transmittance = transmittance;
        this.counts = counts;
        this.countsRef = countsRef;
        this.countsDark = countsDark;
        this.wavelength = wavelength;
        this.pixel = pixel;
        this.saturated = saturated;
        this.time = time;
    }
}
