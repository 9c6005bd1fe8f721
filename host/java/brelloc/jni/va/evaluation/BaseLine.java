package brelloc.jni.va.evaluation;

import java.util.ArrayList;
import java.util.List;

/** The base line of one peak: start and end (point units) and its function points. */
public class BaseLine {
    private double startX;
    private double endX;
    private final List<Point> functionPoints = new ArrayList<>();

    public BaseLine() {}

    public void setStartX(double startX) { this.startX = startX; }
    public void setEndX(double endX) { this.endX = endX; }
    public void addFunctionPoint(Point point) { functionPoints.add(point); }

    public double getStartX() { return startX; }
    public double getEndX() { return endX; }
    public List<Point> getFunctionPoints() { return functionPoints; }
}
