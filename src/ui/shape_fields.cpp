// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/shape_fields.h"

#include "ui/accessible.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace ondrel {

namespace {

// The data of an output type entry standing for "each target keeps its own".
const QString MIXED = QStringLiteral("*");

// A string_view need not end in a null character, so its length is passed along instead of letting
// Qt look for the end.
QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The choices, then `stored` as its own entry where no choice stands for it,
// so that a word this program does not know is saved as it was; `stored`
// chosen.
template <std::size_t N>
void fill(QComboBox* combo, const std::array<WordChoice, N>& choices, const std::string& stored,
          const std::string& chosen) {
    // The label is only what the user sees; the value travels as the item's data, and that is what
    // `word_of` reads back.
    for (const WordChoice& choice : choices) {
        combo->addItem(text_of(choice.label), text_of(choice.value));
    }
    const QString word = QString::fromStdString(chosen);
    // `stored` and `chosen` can differ: for mixed output types `chosen` is the MIXED mark, whose
    // entry the constructor added beforehand, so nothing is appended here. With an unknown word
    // "xyz" as both, "xyz" becomes the last entry and is selected. An empty word that no entry
    // carries shows as "(none)" and still reads back as empty.
    if (combo->findData(word) < 0) {
        combo->addItem(stored.empty() ? QStringLiteral("(none)") : QString::fromStdString(stored),
                       word);
    }
    combo->setCurrentIndex(combo->findData(word));
}

// With no entry selected the data is an invalid variant, which gives an empty string.
std::string word_of(const QComboBox* combo) {
    return combo->currentData().toString().toStdString();
}

// The narrowing is unchecked, so a full scale has to fit in an int.
int box_limit(long long full) {
    return static_cast<int>(full);
}

}  // namespace

// The controls are filled first and connected last. Filling a combo box changes its index, and a
// handler connected earlier would reach range boxes that do not exist yet.
ShapeFields::ShapeFields(const ShapeEdit& initial, QWidget* parent)
    : QWidget(parent), initial_(initial) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    // Both scales must be known before the range boxes are built, since they are the upper limits
    // of those boxes.
    in_full_ = full_scale(initial.input_type);
    out_full_ = full_scale(effective_output_type(initial));

    const auto add_label = [this, grid](const char* text, QWidget* control, int row) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label_control(label, control);
        grid->addWidget(label, row, 0);
    };

    // Row 0: both types; rows 1 to 4: the ranges, the curve, the checks,
    // with the drawing beside them.
    auto* types_label = new QLabel(QStringLiteral("Type in, out"), this);
    grid->addWidget(types_label, 0, 0);
    input_type_combo = new QComboBox(this);
    fill(input_type_combo, ENDPOINT_TYPE_CHOICES, initial.input_type, initial.input_type);
    // One label covers two combo boxes but can have only one buddy, so each box also gets a name
    // of its own.
    types_label->setBuddy(input_type_combo);
    name_control(input_type_combo, QStringLiteral("Input type"));
    grid->addWidget(input_type_combo, 0, 1);

    output_type_combo = new QComboBox(this);
    // The empty data is the stored form of "same as input": an empty output type selects this
    // entry and is read back as empty.
    output_type_combo->addItem(QStringLiteral("Same as input"), QString());
    // The entry is offered only when the targets already differ, so a rule with one output type
    // cannot be made mixed here.
    if (initial.mixed_output_types) {
        output_type_combo->addItem(QStringLiteral("Each target its own"), MIXED);
    }
    fill(output_type_combo, ENDPOINT_TYPE_CHOICES, initial.output_type,
         initial.mixed_output_types ? MIXED.toStdString() : initial.output_type);
    name_control(output_type_combo, QStringLiteral("Output type"));
    grid->addWidget(output_type_combo, 0, 2, 1, 2);

    // The boxes come back through references to pointers, so one lambda can set the public members
    // of both ranges.
    const auto range_boxes = [this, grid](int row, const ValueRange& range, long long full,
                                          const QString& name, WholeNumberBox*& lo,
                                          WholeNumberBox*& hi) {
        lo = new WholeNumberBox(0, box_limit(full), this);
        hi = new WholeNumberBox(0, box_limit(full), this);
        lo->set_number(range.lo);
        hi->set_number(range.hi);
        name_control(lo, name + QStringLiteral(" low"));
        name_control(hi, name + QStringLiteral(" high"));
        auto* label = new QLabel(name, this);
        label->setBuddy(lo);
        grid->addWidget(label, row, 0);
        grid->addWidget(lo, row, 1);
        grid->addWidget(hi, row, 2);
    };
    range_boxes(1, initial.in, in_full_, QStringLiteral("Input range"), in_lo_box, in_hi_box);
    range_boxes(2, initial.out, out_full_, QStringLiteral("Output range"), out_lo_box, out_hi_box);

    curve_combo = new QComboBox(this);
    // An empty curve selects the first choice instead of adding "(none)"; `_current` turns that
    // choice back into an empty word if the rule began without one.
    fill(curve_combo, CURVE_CHOICES, initial.curve,
         initial.curve.empty() ? std::string(CURVE_CHOICES.front().value) : initial.curve);
    add_label("Curve", curve_combo, 3);
    grid->addWidget(curve_combo, 3, 1, 1, 2);

    invert_check = new QCheckBox(QStringLiteral("Invert"), this);
    invert_check->setChecked(initial.invert);
    invert_check->setToolTip(QStringLiteral("Send the output range from high to low."));
    toggle_check = new QCheckBox(QStringLiteral("Toggle"), this);
    toggle_check->setChecked(initial.toggle);
    toggle_check->setToolTip(QStringLiteral(
        "Each press switches the output on and off (Pass Through, note or CC input only)."));
    grid->addWidget(invert_check, 4, 1);
    grid->addWidget(toggle_check, 4, 2);

    curve_view = new CurveView(this);
    grid->addWidget(curve_view, 1, 3, 4, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    // The combo boxes share the row with others: they may be narrower than
    // their longest entry.
    for (QComboBox* combo : {input_type_combo, output_type_combo, curve_combo}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(6);
    }

    for (QComboBox* combo : {input_type_combo, output_type_combo}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            // `_rescale` compares old and new scales, so the old ones are kept before the members
            // are overwritten. Both ranges are handled for either combo box, because an output
            // that follows the input changes its scale with it.
            const long long old_in = in_full_;
            const long long old_out = out_full_;
            const ShapeEdit now = _current();
            in_full_ = full_scale(now.input_type);
            out_full_ = full_scale(effective_output_type(now));
            _rescale(old_in, old_out);
            _update();
        });
    }
    connect(curve_combo, &QComboBox::currentIndexChanged, this, [this] { _update(); });
    connect(invert_check, &QCheckBox::toggled, this, [this] { _update(); });
    for (WholeNumberBox* box : {in_lo_box, in_hi_box, out_lo_box, out_hi_box}) {
        connect(box, &WholeNumberBox::text_edited, this, [this] { _update(); });
    }
    // Nothing above has called `_update` yet, so this gives the drawing and the state of "Toggle"
    // their first values.
    _update();
}

void ShapeFields::set_pass_mode(bool pass) {
    // Only whether "Toggle" can be used changes; its check mark stays and is still reported by
    // `shape`.
    pass_ = pass;
    _update();
}

std::optional<ShapeEdit> ShapeFields::shape() const {
    const auto in_lo = in_lo_box->number();
    const auto in_hi = in_hi_box->number();
    const auto out_lo = out_lo_box->number();
    const auto out_hi = out_hi_box->number();
    // One box without a number voids the whole result, so the substitutes that `_current` puts in
    // for the drawing never reach the caller.
    if (!in_lo || !in_hi || !out_lo || !out_hi) {
        return std::nullopt;
    }
    ShapeEdit shape = _current();
    shape.in = {*in_lo, *in_hi};
    shape.out = {*out_lo, *out_hi};
    return shape;
}

ShapeEdit ShapeFields::_current() const {
    ShapeEdit shape;
    shape.input_type = word_of(input_type_combo);
    const QString output = output_type_combo->currentData().toString();
    shape.mixed_output_types = output == MIXED;
    // The MIXED mark belongs to the combo box alone. The flag carries the choice, and the output
    // type goes back to what the rule came with.
    shape.output_type = shape.mixed_output_types ? initial_.output_type : output.toStdString();
    // An emptied low box counts as 0 and an emptied high box as the full scale, so on a scale of
    // 127 two empty boxes are drawn as 0 to 127.
    shape.in = {in_lo_box->number().value_or(0), in_hi_box->number().value_or(in_full_)};
    shape.out = {out_lo_box->number().value_or(0), out_hi_box->number().value_or(out_full_)};
    shape.invert = invert_check->isChecked();
    shape.curve = word_of(curve_combo);
    // Linear as the rule had it: written out, or as no member.
    if (shape.curve == CURVE_CHOICES.front().value && initial_.curve.empty()) {
        shape.curve.clear();
    }
    shape.toggle = toggle_check->isChecked();
    return shape;
}

void ShapeFields::_rescale(long long old_in, long long old_out) {
    const auto move = [](WholeNumberBox* lo, WholeNumberBox* hi, long long old_full,
                         long long full) {
        // The limits change first, so that a larger full scale is already allowed when it is set
        // below.
        lo->set_range(0, box_limit(full));
        hi->set_range(0, box_limit(full));
        // Only a range that spanned the whole old scale follows the new one. Going from 127 to
        // 1000, 0 to 127 becomes 0 to 1000, while 10 to 127 keeps its numbers. A box without a
        // number equals neither end, so its range is left alone too.
        if (old_full != full && lo->number() == 0 && hi->number() == old_full) {
            hi->set_number(full);
        }
    };
    move(in_lo_box, in_hi_box, old_in, in_full_);
    move(out_lo_box, out_hi_box, old_out, out_full_);
}

void ShapeFields::_update() {
    const std::string input = word_of(input_type_combo);
    toggle_check->setEnabled(pass_ && (input == "cc" || input == "note"));
    // The drawing takes `_current` and not `shape`, so it keeps following the fields while a box
    // is empty.
    curve_view->show_shape(_current());
}

}  // namespace ondrel
